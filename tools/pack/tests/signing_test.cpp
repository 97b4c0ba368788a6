#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "demo.h"
#include "modpack.h"
#include "release.h"
#include "signing.h"
#include "site_check.h"
#include "test_support.h"

namespace nivra::pack {
namespace {

namespace fs = std::filesystem;
using nivra::testing::TempDir;
using nivra::testing::slurp;
using nivra::testing::spit;
using nlohmann::ordered_json;

const std::string kSource = NIVRA_SOURCE_DIR;
const std::string kGen = NIVRA_GEN_DIR;
// The signing machine's clock in these tests: after any site the build makes.
constexpr std::string_view kSigningClock = "2100-01-01T00:00:00Z";

// Two throwaway key pairs, made once: a 3072-bit key takes a while.
struct Keys {
  TempDir dir;
  TrustedKey first, second;
  Keys() : first(generateKeyPair(dir / "a")), second(generateKeyPair(dir / "b")) {}
  std::string privateFile(const char* which) const { return dir / (std::string(which) + "/" + std::string(kPrivateKeyFile)); }
  std::string publicFile(const char* which) const { return dir / (std::string(which) + "/" + std::string(kPublicKeyFile)); }
  std::string privatePem(const char* which) const { return slurp(privateFile(which)); }
};

const Keys& keys() {
  static const Keys made;
  return made;
}

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

TEST(Keygen, WritesAPrivateKeyOnlyItsOwnerReadsAndItsPublicKey) {
  const Keys& k = keys();
  struct stat info {};
  ASSERT_EQ(stat(k.privateFile("a").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(slurp(k.privateFile("a")).find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  EXPECT_NE(slurp(k.publicFile("a")).find("-----BEGIN PUBLIC KEY-----"), std::string::npos);
  EXPECT_EQ(k.first.modulus.size(), 384u);  // 3072 bits, no leading zero byte
  EXPECT_EQ(k.first.exponent, std::string("\x01\x00\x01", 3));
  EXPECT_NE(k.first.fingerprint, k.second.fingerprint);
  // Both halves name the same public key.
  for (const std::string& file : {k.privateFile("a"), k.publicFile("a")}) {
    const auto read = readTrustedKeyFile(file);
    ASSERT_EQ(read.size(), 1u) << file;
    EXPECT_EQ(read[0].fingerprint, k.first.fingerprint);
    EXPECT_EQ(read[0].modulus, k.first.modulus);
  }
  // OpenSSL reads the public key as RSA of 3072 bits.
  EXPECT_EQ(run("openssl pkey -pubin -in '" + k.publicFile("a") + "' -noout -text | grep -q 'Public-Key: (3072 bit)'"), 0);
}

TEST(Keygen, NeverOverwritesAKey) {
  const Keys& k = keys();
  const std::string before = k.privatePem("a");
  EXPECT_THROW(generateKeyPair(k.dir / "a"), std::runtime_error);
  EXPECT_EQ(k.privatePem("a"), before);
  // A public key alone in the folder stops it too, before anything is written.
  TempDir other;
  spit(other / std::string(kPublicKeyFile), "x");
  EXPECT_THROW(generateKeyPair(other.path()), std::runtime_error);
  EXPECT_FALSE(fs::exists(other / std::string(kPrivateKeyFile)));
}

TEST(Signature, OpenSslVerifiesItAndTheSameBytesGiveTheSameSignature) {
  const Keys& k = keys();
  TempDir work;
  const std::string data = "{\n  \"schema\": 1,\n  \"published\": \"2026-12-21T19:23:00Z\"\n}\n";
  const std::string text = signatureText(k.privatePem("a"), data);
  ASSERT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\n'), text.size() - 1);  // one line
  EXPECT_EQ(text.size(), 512u + 1);             // 384 bytes in Base64
  EXPECT_EQ(signatureText(k.privatePem("a"), data), text);
  EXPECT_NE(signatureText(k.privatePem("a"), data + " "), text);
  EXPECT_NE(signatureText(k.privatePem("b"), data), text);

  spit(work / "data", data);
  spit(work / "data.sig", text);
  ASSERT_EQ(run("openssl base64 -d -in '" + work / "data.sig" + "' -out '" + work / "sig.bin" + "'"), 0);
  const std::string verify = "openssl dgst -sha256 -verify '" + k.publicFile("a") + "' -signature '" + work / "sig.bin" + "' ";
  EXPECT_EQ(run(verify + "'" + work / "data" + "'"), 0);
  spit(work / "other", data + " ");
  EXPECT_NE(run(verify + "'" + work / "other" + "'"), 0);
  // And what OpenSSL signs, we verify.
  ASSERT_EQ(run("openssl dgst -sha256 -sign '" + k.privateFile("b") + "' -out '" + work / "theirs.bin" + "' '" +
                work / "other" + "'"),
            0);
  EXPECT_TRUE(verifySignature(k.second, data + " ", base64(slurp(work / "theirs.bin"))));
}

TEST(Signature, VerifiesOnlyTheSignedBytesUnderTheSigningKey) {
  const Keys& k = keys();
  const std::string data = "manifest bytes";
  const std::string text = signatureText(k.privatePem("a"), data);
  struct Case {
    const char* name;
    const TrustedKey& key;
    std::string data, signature;
    bool valid;
  };
  std::string flipped = text;
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  const Case cases[] = {
      {"firmada", k.first, data, text, true},
      {"con espacios alrededor", k.first, data, "  " + text + "\r\n", true},
      {"otra clave", k.second, data, text, false},
      {"un byte cambiado", k.first, "manifest bytez", text, false},
      {"firma alterada", k.first, data, flipped, false},
      {"vacia", k.first, data, "", false},
      {"no es Base64", k.first, data, "%%%%", false},
      {"cortada", k.first, data, text.substr(0, 344), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verifySignature(c.key, c.data, c.signature), c.valid);
  }
  EXPECT_THROW(signatureText(slurp(k.publicFile("a")), data), std::runtime_error);
}

TEST(TrustedKeys, ReadsCommentsAndTwoKeysAndRefusesTheRest) {
  const Keys& k = keys();
  const std::string a = slurp(k.publicFile("a")), b = slurp(k.publicFile("b"));
  EXPECT_TRUE(readTrustedKeys("", "UPDATE_KEY").empty());
  EXPECT_TRUE(readTrustedKeys("# ninguna clave todavia\n\n", "UPDATE_KEY").empty());
  EXPECT_TRUE(readTrustedKeyFile(k.dir / "no-existe").empty());
  const auto two = readTrustedKeys("# actual\n" + a + "\n# siguiente\n" + b, "UPDATE_KEY");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].fingerprint, k.first.fingerprint);
  EXPECT_EQ(two[1].fingerprint, k.second.fingerprint);

  TempDir work;
  ASSERT_EQ(run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" + work / "small.pem" + "'"), 0);
  ASSERT_EQ(run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" + work / "ec.pem" + "'"), 0);
  const std::pair<const char*, std::string> refused[] = {
      {"texto suelto", "clave: " + a},
      {"la misma dos veces", a + a},
      {"sin final", a.substr(0, a.size() - 20)},
      {"bloque de certificado", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"},
      {"base64 roto", "-----BEGIN PUBLIC KEY-----\n%%%%\n-----END PUBLIC KEY-----\n"},
      {"RSA de 2048 bits", slurp(work / "small.pem")},
      {"curva eliptica", slurp(work / "ec.pem")},
  };
  for (const auto& [name, text] : refused) {
    SCOPED_TRACE(name);
    EXPECT_THROW(readTrustedKeys(text, "UPDATE_KEY"), std::runtime_error);
  }
}

// A real site must never be signed by a key whose private half is public:
// the shipped build trusts no demo key.
TEST(TrustedKeys, TheBuildDoesNotTrustTheDemoKey) {
  const auto demo = readTrustedKeyFile(kSource + "/tools/demo/demo-signing-key.DEMO-ONLY.pub.pem");
  ASSERT_EQ(demo.size(), 1u);
  EXPECT_EQ(readTrustedKeyFile(kSource + "/tools/demo/demo-signing-key.DEMO-ONLY.pem").at(0).fingerprint,
            demo[0].fingerprint);
  for (const TrustedKey& key : readTrustedKeyFile(kSource + "/UPDATE_KEY")) EXPECT_NE(key.fingerprint, demo[0].fingerprint);
  EXPECT_EQ(slurp(kGen + "/AutoUpdater-NIVRA.ps1").find(base64(demo[0].modulus)), std::string::npos);
  EXPECT_EQ(slurp(kGen + "/release/NIVRA-Updater.ps1").find(base64(demo[0].modulus)), std::string::npos);
}

TEST(TrustedKeys, AreWrittenIntoTheOneLineOfTheScript) {
  const Keys& k = keys();
  const std::string script = "$a = 1\n    $script:NIVRATrustedKeys = @()\n$b = 2\n";
  EXPECT_EQ(withTrustedKeys(script, {}), script);
  const std::string two = withTrustedKeys(script, {k.first, k.second});
  EXPECT_EQ(two, "$a = 1\n    $script:NIVRATrustedKeys = @(\n"
                 "        @{ Modulus = '" + base64(k.first.modulus) + "'; Exponent = 'AQAB' } # SHA-256 " +
                     k.first.fingerprint + "\n" +
                 "        @{ Modulus = '" + base64(k.second.modulus) + "'; Exponent = 'AQAB' } # SHA-256 " +
                     k.second.fingerprint + "\n    )\n$b = 2\n");
  EXPECT_THROW(withTrustedKeys("$a = 1\n", {k.first}), std::runtime_error);
  EXPECT_THROW(withTrustedKeys(script + script, {}), std::runtime_error);
  // Both scripts carry the line the build replaces.
  EXPECT_NO_THROW(withTrustedKeys(slurp(kSource + "/payload/bootstrap/AutoUpdater-NIVRA.ps1"), {k.first}));
  EXPECT_NO_THROW(withTrustedKeys(slurp(kGen + "/release/NIVRA-Updater.ps1"), {k.first}));
}

TEST(Published, IsUtcToTheSecond) {
  const std::pair<const char*, bool> cases[] = {
      {"2026-12-21T19:23:00Z", true},  {"2028-02-29T00:00:00Z", true},  {"2027-02-29T00:00:00Z", false},
      {"2026-13-01T00:00:00Z", false}, {"2026-12-21T24:00:00Z", false}, {"2026-12-21T19:23:00", false},
      {"2026-12-21 19:23:00Z", false}, {"2026-12-21T19:23:00.5Z", false}, {"2026-12-21T19:23:00+01:00", false},
      {"", false},
  };
  for (const auto& [text, valid] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(validPublished(text), valid);
  }
  EXPECT_TRUE(validPublished(publishedNow()));
}

// The build's own site, signed afresh with a throwaway key.
class SignedSite {
public:
  SignedSite() {
    fs::copy(kGen + "/site", site.path(), fs::copy_options::recursive);
    for (const std::string_view file : kSignedFiles) fs::remove(site / (std::string(file) + ".sig"));
    signSite(keys().privateFile("a"), site.path(), kSigningClock);
  }
  std::string operator/(const std::string& p) const { return site / p; }
  void editJson(const std::string& path, const std::function<void(ordered_json&)>& edit) const {
    ordered_json doc = ordered_json::parse(slurp(site / path));
    edit(doc);
    spit(site / path, doc.dump(2) + "\n");
  }
  SiteReport check(std::vector<TrustedKey> trusted, std::string notBefore = "") const {
    auto reader = openSite(site.path());
    return verifySite(*reader, {.trustedKeys = std::move(trusted), .notBefore = notBefore, .now = "2100-01-01T00:00:00Z"});
  }
  TempDir site;
};

TEST(Sign, SignsBothFilesOfTheSiteAndNothingWithoutPublished) {
  const SignedSite site;
  for (const std::string_view file : kSignedFiles) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(verifySignature(keys().first, slurp(site / std::string(file)), slurp(site / (std::string(file) + ".sig"))));
  }
  // Signing again changes no byte.
  const std::string before = slurp(site / "manifest.json.sig");
  signSite(keys().privateFile("a"), site.site.path(), kSigningClock);
  EXPECT_EQ(slurp(site / "manifest.json.sig"), before);

  const SignedSite unstamped;
  unstamped.editJson("manifest.json", [](ordered_json& m) { m.erase("published"); });
  const std::string versionSig = slurp(unstamped / "updater/version.json.sig");
  EXPECT_THROW(signSite(keys().privateFile("b"), unstamped.site.path(), kSigningClock), std::runtime_error);
  EXPECT_EQ(slurp(unstamped / "updater/version.json.sig"), versionSig);  // nothing was signed
  TempDir empty;
  EXPECT_THROW(signSite(keys().privateFile("a"), empty.path(), kSigningClock), std::runtime_error);
  EXPECT_THROW(signSite(keys().publicFile("a"), site.site.path(), kSigningClock), std::runtime_error);
}

TEST(Sign, SiteAndModpackSignAsTheyWrite) {
  TempDir out;
  writeSite(out.path(), "0.8.1", "zip bytes", "bootstrap bytes", "2026-12-21T19:23:00Z", keys().privatePem("b"));
  EXPECT_TRUE(verifySignature(keys().second, slurp(out / "updater/version.json"), slurp(out / "updater/version.json.sig")));
  TempDir demo;
  writeDemoPack(demo.path());
  writeModpack(demo / "pack.json", demo / "jars", out.path(), "2026-12-21T19:23:00Z", keys().privatePem("b"));
  EXPECT_TRUE(verifySignature(keys().second, slurp(out / "manifest.json"), slurp(out / "manifest.json.sig")));
}

// A date mistyped into the future, or a publisher's clock that runs ahead,
// is refused before it reaches a client: the first one past the clock by
// more than ten minutes, across a year's end too.
TEST(Published, MoreThanTenMinutesAheadOfThePublishersClockIsRefused) {
  constexpr std::string_view now = "2026-12-31T23:55:00Z";
  const std::pair<const char*, bool> cases[] = {
      {"2027-01-01T00:05:00Z", true},   {"2027-01-01T00:05:01Z", false}, {"2026-12-31T23:55:00Z", true},
      {"2020-02-29T10:00:00Z", true},   {"2099-01-01T00:00:00Z", false}, {"2027-12-31T23:55:00Z", false},
      {"2026-12-31 23:55:00Z", false},
  };
  for (const auto& [published, accepted] : cases) {
    SCOPED_TRACE(published);
    if (accepted) {
      EXPECT_NO_THROW(requirePublishedNotAhead("--published", published, now));
      continue;
    }
    try {
      requirePublishedNotAhead("--published", published, now);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("--published: published ")) << e.what();
    }
  }
}

// What the tool says on stderr, and its exit status.
std::pair<int, std::string> pack(const std::string& arguments) {
  const TempDir out;
  const int status = std::system(("'" + std::string(NIVRA_PACK_PATH) + "' " + arguments + " >/dev/null 2>'" +
                                  (out / "stderr") + "'").c_str());
  return {status, slurp(out / "stderr")};
}

TEST(PackCommands, SiteModpackAndSignRefuseAPublishedAheadOfTheClock) {
  TempDir in;
  spit(in / "release.zip", "zip bytes");
  spit(in / "bootstrap.ps1", "bootstrap bytes");
  writeDemoPack(in / "demo");
  const std::string site = "site '0.8.1' '" + (in / "release.zip") + "' '" + (in / "bootstrap.ps1") + "' ";
  const std::string modpack = "modpack '" + (in / "demo/pack.json") + "' '" + (in / "demo/jars") + "' ";
  for (const std::string& command : {site, modpack}) {
    SCOPED_TRACE(command);
    const TempDir refused, written;
    const auto [status, message] = pack(command + "'" + refused.path() + "' --published 2099-01-01T00:00:00Z");
    EXPECT_NE(status, 0);
    EXPECT_NE(message.find("--published: published 2099-01-01T00:00:00Z va mas de 10 minutos por delante del reloj"),
              std::string::npos)
        << message;
    EXPECT_TRUE(fs::is_empty(refused.path()));
    // The same command with a date of the past publishes.
    EXPECT_EQ(pack(command + "'" + written.path() + "' --published 2026-12-21T19:23:00Z").first, 0);
    EXPECT_FALSE(fs::is_empty(written.path()));
  }

  // sign checks the files it is given, and signs none of them.
  const SignedSite signedSite;
  for (const std::string_view file : kSignedFiles) fs::remove(signedSite / (std::string(file) + ".sig"));
  signedSite.editJson("manifest.json", [](ordered_json& m) { m["published"] = "2099-01-01T00:00:00Z"; });
  const auto [status, message] = pack("sign '" + keys().privateFile("a") + "' '" + signedSite.site.path() + "'");
  EXPECT_NE(status, 0);
  EXPECT_NE(message.find("manifest.json: published 2099-01-01T00:00:00Z va mas de 10 minutos"), std::string::npos)
      << message;
  for (const std::string_view file : kSignedFiles) EXPECT_FALSE(fs::exists(signedSite / (std::string(file) + ".sig")));
  // Signed on a machine whose clock says 2099, it would pass.
  EXPECT_NO_THROW(signSite(keys().privateFile("a"), signedSite.site.path(), "2099-01-01T00:00:00Z"));
}

TEST(VerifySite, ASignedSiteIsCleanWithEitherListedKey) {
  const SignedSite site;
  const SiteReport report = site.check({keys().second, keys().first});
  EXPECT_TRUE(report.findings.empty()) << report.findings.front();
  EXPECT_EQ(report.filesChecked, 10);
  // Without a trusted key the signatures are not looked at, and it says so.
  const SiteReport unchecked = site.check({});
  EXPECT_TRUE(unchecked.findings.empty());
  EXPECT_EQ(unchecked.filesChecked, 8);
  EXPECT_NE(unchecked.notes.at(0).find("no se comprobaron las firmas"), std::string::npos);
}

struct Tamper {
  std::string name;
  std::function<void(const SignedSite&)> change;
  std::string expected;
  std::string notBefore = "";
};

class VerifySiteSignatures : public ::testing::TestWithParam<Tamper> {};

TEST_P(VerifySiteSignatures, FindsTheOneChange) {
  const SignedSite site;
  GetParam().change(site);
  const auto findings = site.check({keys().first}, GetParam().notBefore).findings;
  ASSERT_FALSE(findings.empty());
  bool found = false;
  for (const auto& f : findings) found = found || f.find(GetParam().expected) != std::string::npos;
  EXPECT_TRUE(found) << findings.front();
}

INSTANTIATE_TEST_SUITE_P(
    Table, VerifySiteSignatures,
    ::testing::Values(
        Tamper{"OneByteChangedInTheManifest",
               [](const SignedSite& s) {
                 std::string text = slurp(s / "manifest.json");
                 text[text.find("demo-1.0.0")] = 'D';
                 spit(s / "manifest.json", text);
               },
               "manifest.json.sig: la firma no corresponde a ninguna clave de confianza"},
        Tamper{"MissingSignature", [](const SignedSite& s) { fs::remove(s / "updater/version.json.sig"); },
               "updater/version.json.sig: sin firma (falta en el sitio)"},
        Tamper{"SignedByAnotherKey",
               [](const SignedSite& s) {
                 for (const std::string_view file : kSignedFiles) fs::remove(s / (std::string(file) + ".sig"));
                 signSite(keys().privateFile("b"), s.site.path(), kSigningClock);
               },
               "updater/version.json.sig: la firma no corresponde a ninguna clave de confianza"},
        Tamper{"StalePublished",
               [](const SignedSite&) {},
               "es anterior a 2099-01-01T00:00:00Z", "2099-01-01T00:00:00Z"},
        Tamper{"PublishedInTheFuture",
               [](const SignedSite& s) {
                 s.editJson("manifest.json", [](ordered_json& m) { m["published"] = "2101-01-01T00:00:00Z"; });
                 // Signed where the clock said 2101 too.
                 signSite(keys().privateFile("a"), s.site.path(), "2101-01-01T00:00:00Z");
               },
               "manifest.json: published 2101-01-01T00:00:00Z es posterior al reloj"},
        Tamper{"PublishedMissing",
               [](const SignedSite& s) {
                 s.editJson("updater/version.json", [](ordered_json& v) { v.erase("published"); });
                 spit(s / "updater/version.json.sig",
                      signatureText(keys().privatePem("a"), slurp(s / "updater/version.json")));
               },
               "updater/version.json: published falta"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace nivra::pack
