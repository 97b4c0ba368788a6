/*
 * Checks how a stored release folder is verified, how its checksum list and the activation record
 * are laid out, and how versions are read and compared. Files live in a FakePlatform, so a case
 * can damage one entry directly. In the main table, writeRelease builds a valid folder, one change
 * is applied, and checksums must then give the expected verdict. Another test feeds
 * extractRelease's digests through the same list and marker steps.
 */
#include <gtest/gtest.h>

#include "bundle.h"
#include "extract.h"
#include "fake_platform.h"
#include "payload.h"
#include "store.h"

namespace nivra {
namespace {

using testing::FakePlatform;

constexpr const char* kDir = "/home/Releases/0.7.7";

// A verified release folder as the installer writes it.
ScriptDigests writeRelease(FakePlatform& os, const std::string& dir) {
  ScriptDigests digests;
  for (const std::string_view name : kRequiredScripts) {
    const std::string body = "# " + std::string(name) + "\n";
    // The body contains the script's name, so each script has its own digest and a mix-up between
    // two would show.
    os.addFile(dir + "/" + std::string(name), body);
    digests[std::string(name)] = sha(body);
  }
  os.addFile(dir + "/.checksums.json", checksumListText(digests));
  // The marker's content is arbitrary because verification must not depend on it.
  os.addFile(dir + "/.complete", "whatever the manifest held");
  // The digests are returned so that a case can alter them and write a new list.
  return digests;
}

std::string upper(std::string text) {
  // The cast to unsigned char is required: toupper is undefined for negative values, which a plain
  // char can hold.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(Checksums, VerifiesAFolderAndRefusesEachKindOfDamage) {
  struct Case {
    const char* name;
    // Changing the digests alone has no effect on the folder. A case must also call rewriteList to
    // put them into the stored list.
    std::function<void(FakePlatform&, ScriptDigests&)> change;
    bool verified;
  };
  const auto rewriteList = [](FakePlatform& os, const std::string& text) { os.addFile(std::string(kDir) + "/.checksums.json", text); };
  const Case cases[] = {
      {"as written", [](FakePlatform&, ScriptDigests&) {}, true},
      {"digests in capitals",
       [&](FakePlatform& os, ScriptDigests& d) {
         // Only the digests change case, so their hex letters must be compared without regard to
         // it.
         for (auto& [name, digest] : d) digest = upper(digest);
         rewriteList(os, checksumListText(d));
       },
       true},
      {"an extra file", [](FakePlatform& os, ScriptDigests&) { os.addFile(std::string(kDir) + "/notas.txt", "x"); }, true},
      {"an extra member",
       [&](FakePlatform& os, ScriptDigests& d) {
         // The value is no real digest and no such file exists, yet members beyond the required
         // scripts are tolerated as long as they are texts.
         d["README.md"] = "0";
         rewriteList(os, checksumListText(d));
       },
       true},
      {"members in another order and white space",
       [&](FakePlatform& os, ScriptDigests& d) {
         // Walks the digests backwards and puts a comma after each member. The last comma is then
         // overwritten by the closing brace, which keeps the text valid JSON. This relies on there
         // being at least one member.
         std::string text = "{";
         for (auto it = d.rbegin(); it != d.rend(); ++it) text += "\n\t\"" + it->first + "\" :\"" + it->second + "\" ,";
         text.back() = '}';
         rewriteList(os, text);
       },
       true},
      {"the marker is a folder", [](FakePlatform& os, ScriptDigests&) {
         // The file node is removed before a folder takes its path. The marker only has to exist,
         // whatever its kind.
         os.nodes.erase(std::string(kDir) + "/.complete");
         os.addDir(std::string(kDir) + "/.complete");
       }, true},
      {"one script name missing from the list",
       [&](FakePlatform& os, ScriptDigests& d) {
         // The script itself stays in the folder, so the refusal comes from the list alone.
         d.erase("Servidor-NIVRA.ps1");
         rewriteList(os, checksumListText(d));
       },
       false},
      {"a member name in other letter case",
       [&](FakePlatform& os, ScriptDigests& d) {
         // The digest is copied before the old name is erased. Unlike digest letters, member names
         // must match in case.
         d["servidor-nivra.ps1"] = d["Servidor-NIVRA.ps1"];
         d.erase("Servidor-NIVRA.ps1");
         rewriteList(os, checksumListText(d));
       },
       false},
      {"marker missing", [](FakePlatform& os, ScriptDigests&) { os.nodes.erase(std::string(kDir) + "/.complete"); }, false},
      {"list missing", [](FakePlatform& os, ScriptDigests&) { os.nodes.erase(std::string(kDir) + "/.checksums.json"); }, false},
      {"a script changed by one byte",
       [](FakePlatform& os, ScriptDigests&) { os.nodes.at(std::string(kDir) + "/Launcher-NIVRA.ps1").data[0] ^= 1; }, false},
      {"a script missing", [](FakePlatform& os, ScriptDigests&) { os.nodes.erase(std::string(kDir) + "/Asistencia-NIVRA.ps1"); }, false},
      {"a value that is not a text",
       [&](FakePlatform& os, ScriptDigests& d) {
         std::string text = checksumListText(d);
         // Position 1 is just after the opening brace, so the list is still valid JSON with all
         // digests intact. Only the number as a value can cause the refusal.
         text.insert(1, "\n  \"otro\": 1,");
         rewriteList(os, text);
       },
       false},
      {"a byte-order mark", [&](FakePlatform& os, ScriptDigests& d) { rewriteList(os, "\xEF\xBB\xBF" + checksumListText(d)); }, false},
      {"not JSON", [&](FakePlatform& os, ScriptDigests&) { rewriteList(os, "{"); }, false},
      {"an array", [&](FakePlatform& os, ScriptDigests&) { rewriteList(os, "[]"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new platform for each case keeps one case's damage out of the next.
    FakePlatform os;
    ScriptDigests digests = writeRelease(os, kDir);
    c.change(os, digests);
    EXPECT_EQ(checksums(os, kDir), c.verified);
  }
}

TEST(Checksums, VerifiesTheShippedReleaseAsTheInstallerLaysItOut) {
  FakePlatform os;
  os.addDir(kDir);
  auto digests = extractRelease(os, kDir);
  ASSERT_TRUE(digests.ok()) << digests.error().text();
  os.addFile(std::string(kDir) + "/.checksums.json", checksumListText(digests.value()));
  // Scripts and list are complete at this point, so the missing marker alone makes the folder
  // unverified. Whoever writes a release has to add the marker last.
  EXPECT_FALSE(checksums(os, kDir)) << "no marker yet";
  os.addFile(std::string(kDir) + "/.complete", "x");
  EXPECT_TRUE(checksums(os, kDir));
}

TEST(ChecksumListText, SortsByNameAndEndsWithoutLineEnd) {
  ScriptDigests digests;
  // Identical digests leave the names as the only thing that differs between lines, so the
  // comparison shows their order.
  for (const std::string_view name : kRequiredScripts) digests[std::string(name)] = std::string(64, 'a');
  const std::string text = checksumListText(digests);
  const std::string line = ": \"" + std::string(64, 'a') + "\"";
  // The text is compared byte for byte: two blanks of indent, no comma after the last member and
  // nothing after the closing brace.
  EXPECT_EQ(text, "{\n"
                  "  \"Asistencia-NIVRA.ps1\"" + line + ",\n"
                  "  \"Dependencias-NIVRA.ps1\"" + line + ",\n"
                  "  \"Instalacion-NIVRA.ps1\"" + line + ",\n"
                  "  \"Launcher-NIVRA.ps1\"" + line + ",\n"
                  "  \"NIVRA-Updater.ps1\"" + line + ",\n"
                  "  \"Perfiles-NIVRA.ps1\"" + line + ",\n"
                  "  \"Servidor-NIVRA.ps1\"" + line + "\n"
                  "}");
}

TEST(ActivationRecordText, IsTheFixedLayout) {
  // The braces hold year, month, day, hour, minute and second, in that order.
  EXPECT_EQ(activationRecordText({2026, 12, 20, 11, 51, 12}, "0.7.7"),
            "{\n  \"activatedUtc\": \"2026-12-20T11:51:12Z\",\n  \"version\": \"0.7.7\"\n}");
  // Single digits are padded to two places, so month 1 becomes 01.
  EXPECT_EQ(rfc3339Utc({2027, 1, 2, 3, 4, 5}), "2027-01-02T03:04:05Z");
}

TEST(ReadCurrentVersion, ReadsOnlyATextVersionOfAnObject) {
  struct Case {
    const char* name;
    const char* record;  // nullptr: no file
    // An empty text stands for every failure, whether the file is missing, malformed or of the
    // wrong type. A text value comes back without a check of its form, so callers cannot assume it
    // is a version.
    const char* version;
  };
  const Case cases[] = {
      {"only a version", R"({"version": "0.7.9"})", "0.7.9"},
      {"as the installer writes it", "{\n  \"activatedUtc\": \"2026-12-20T11:51:12Z\",\n  \"version\": \"0.8.0\"\n}", "0.8.0"},
      {"as the bootstrap writes it", R"({"version":"1.2.3","activatedUtc":"2026-12-20T11:51:12.1234567Z"})", "1.2.3"},
      {"unchecked text", R"({"version": "no es version"})", "no es version"},
      {"a number", R"({"version": 7})", ""},
      {"a byte-order mark", "\xEF\xBB\xBF{\"version\": \"0.7.9\"}", ""},
      {"no version member", R"({"activatedUtc": "x"})", ""},
      {"not JSON", "version=0.7.9", ""},
      {"an array", R"(["0.7.9"])", ""},
      {"no file", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform os;
    // The folder exists in each case, so the last one tests a missing record and not a missing
    // home.
    os.addDir("/home");
    if (c.record != nullptr) os.addFile("/home/current.json", c.record);
    EXPECT_EQ(readCurrentVersion(os, "/home"), c.version);
  }
}

TEST(CompareVersion, OrdersNumericallyGroupByGroup) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Groups compare as numbers: 0.10.0 is above 0.9.9 because 10 exceeds 9, although as text it
  // would sort lower. Leading zeros do not count. An empty version on either side also gives 0, so
  // 0 is no proof that both are the same.
  const Case cases[] = {
      {"0.10.0", "0.9.9", 1},  {"0.7.7", "0.7.10", -1}, {"00001.2.3", "1.2.3", 0}, {"", "0.7.7", 0},
      {"0.7.7", "", 0},        {"1.0.0", "0.99999.99999", 1}, {"0.8.0", "0.7.7", 1}, {"0.07.1", "0.7.1", 0},
      {"1.2", "1.2.0", 0},     {"99999.99999.99999", "99999.99999.99998", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    // The sign is not enough: results must be exactly -1, 0 or 1.
    EXPECT_EQ(compareVersion(c.a, c.b), c.order);
  }
}

}  // namespace
}  // namespace nivra
