/*
 * Checks the path from manifest to accepted payload: parseBundle reads the version and two
 * digests, and validateBundle compares them with the archive and bootstrap bytes. Made-up payloads
 * go through the overload that takes a Payload, while the last test runs the embedded one through
 * the overload without it. The expected error texts are compared whole, so a change of wording in
 * the installer must be made here as well.
 */
#include <gtest/gtest.h>

#include "bundle.h"
#include "payload.h"

namespace nivra {
namespace {

TEST(ValidVersion, AcceptsThreeGroupsOfOneToFiveDigits) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Leading zeros are accepted and five digits are the most a group may have: 99999 passes, 123456
  // does not. Blanks, signs and empty groups are refused, not trimmed or skipped.
  const Case cases[] = {
      {"0.7.7", true},       {"10.20.30", true},  {"00000.0.99999", true}, {"1.2", false},
      {"1.2.3.4", false},    {"1.2.123456", false}, {"1.2.x", false},      {".1.2", false},
      {"1..2", false},       {"1.2.3 ", false},   {"", false},             {"+1.2.3", false},
      {"1.2.3.", false},     {"\xd9\xa1.2.3", false},  // an Arabic-Indic digit one is no ASCII digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(validVersion(c.text), c.valid);
  }
}

TEST(Sha, IsLowerCaseHexOfSha256) {
  EXPECT_EQ(sha(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ValidateBundle, ChecksVersionThenArchiveThenBootstrap) {
  const std::string archive = "PK archive bytes";
  const std::string bootstrap = "\xEF\xBB\xBF# bootstrap\n";
  std::string bootstrapBomChanged = bootstrap;
  // Changes only the first byte of the byte-order mark, so the digest made from this copy proves
  // that the mark is part of what is hashed.
  bootstrapBomChanged[0] = '\xEE';
  const Payload payload{"", archive, bootstrap, ""};
  const std::string good = sha(archive);
  const std::string goodBoot = sha(bootstrap);
  std::string upper = good;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    const char* name;
    std::string version, releaseSha, bootstrapSha;
    const char* error;  // nullptr: passes
  };
  // Rows with two faults pin the order of the checks: version "1.2" with archive digest "00" must
  // report the version alone. Capitals in a digest are accepted, but a blank or a lost digit is
  // not.
  const Case cases[] = {
      {"matching", "0.7.7", good, goodBoot, nullptr},
      {"archive digest in capitals", "0.7.7", upper, goodBoot, nullptr},
      {"bad version, good digests", "1.2", good, goodBoot, "version incorrecta"},
      {"bad version and bad archive report only the version", "1.2", "00", goodBoot, "version incorrecta"},
      {"archive digest with a blank", "0.7.7", good + " ", goodBoot, "el ZIP interno no coincide con SHA256"},
      {"archive digest cut short", "0.7.7", good.substr(1), goodBoot, "el ZIP interno no coincide con SHA256"},
      {"bootstrap digest of other bytes", "0.7.7", good, sha(bootstrapBomChanged),
       "el iniciador interno no coincide con SHA256"},
      {"empty bootstrap digest", "0.7.7", good, "", "el iniciador interno no coincide con SHA256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status status = validateBundle(payload, c.version, c.releaseSha, c.bootstrapSha);
    if (c.error == nullptr) {
      // The streamed text is evaluated only when the expectation fails; on success there is no
      // error to dereference.
      EXPECT_TRUE(status.ok()) << status.error().text();
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().text(), c.error);
    }
  }
}

TEST(ValidateBundle, OneChangedByteOfTheBootstrapFails) {
  const Payload original = embeddedPayload();
  auto package = parseBundle(original.manifest);
  ASSERT_TRUE(package.ok());
  // A copy, so that the embedded bytes stay as they are for the other tests.
  std::string bootstrap(original.bootstrap);
  bootstrap[1] ^= 0x01;  // inside the byte-order mark
  const Payload damaged{original.manifest, original.releaseArchive, bootstrap, original.icon};
  const Status status =
      validateBundle(damaged, package.value().Version, package.value().ReleaseSHA, package.value().BootstrapSHA);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text(), "el iniciador interno no coincide con SHA256");
}

TEST(ParseBundle, ReadsTheThreeMembersAndIgnoresOthers) {
  auto package = parseBundle(R"({"extra": [1], "bootstrapSha256": "b", "version": "0.7.7", "releaseSha256": "r"})");
  ASSERT_TRUE(package.ok());
  EXPECT_EQ(package.value().Version, "0.7.7");
  EXPECT_EQ(package.value().ReleaseSHA, "r");
  EXPECT_EQ(package.value().BootstrapSHA, "b");

  // An absent member is read as empty text and is no parse error. Refusing it is left to
  // validateBundle, as the empty bootstrap digest case above shows.
  auto partial = parseBundle(R"({"version": "0.7.7"})");
  ASSERT_TRUE(partial.ok());
  EXPECT_EQ(partial.value().ReleaseSHA, "");
}

// Covers a member of the wrong type, a null member, a top level that is no object, cut-off text
// and no text at all.
TEST(ParseBundle, RefusesWhatIsNotAnObjectOfTexts) {
  for (const char* text : {R"({"version": 7})", R"({"releaseSha256": null})", "[]", "{", ""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseBundle(text).ok());
  }
}

TEST(EmbeddedPayload, ManifestMatchesWhatIsEmbedded) {
  const Payload& payload = embeddedPayload();
  auto package = parseBundle(payload.manifest);
  ASSERT_TRUE(package.ok()) << package.error().text();
  const Status status =
      validateBundle(package.value().Version, package.value().ReleaseSHA, package.value().BootstrapSHA);
  EXPECT_TRUE(status.ok()) << status.error().text();
  // The manifest is exactly the fixed layout: 201 bytes for a five-character version.
  EXPECT_EQ(payload.manifest, bundleManifestText(package.value()));
  // The two digests take 128 of the 196 bytes; names, quotes and line ends take the other 68.
  EXPECT_EQ(payload.manifest.size(), 196 + package.value().Version.size());
  EXPECT_FALSE(payload.icon.empty());
}

}  // namespace
}  // namespace nivra
