/*
 * Runs release archives, good and bad, through the extraction and compares the digests, the exact
 * error text and, in most tests, the files left on disk. Archives are built in memory with
 * writeZip, whose entries can be made to lie about size, checksum or method, or are good ones with
 * bytes overwritten, or come from fixture files. Most tests go through extractInto, which needs a
 * fresh TempDir for each archive because it creates the staging folder itself. Expected trees
 * depend on the order of kRequiredScripts, which is also the order in which the entries are
 * written.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "bundle.h"
#include "extract.h"
#include "payload.h"
#include "test_support.h"
#include "zip_reader.h"
#include "zip_writer.h"

namespace nivra {
namespace {

using pack::ZipWriteEntry;
using testing::TempDir;
using testing::treeOf;

// One small entry for each required script, in the order of kRequiredScripts. Tests pick entries
// by index: 0 is NIVRA-Updater.ps1 and 2 is Launcher-NIVRA.ps1. Each body holds the script's own
// name, so no two have the same digest.
std::vector<ZipWriteEntry> scripts() {
  std::vector<ZipWriteEntry> entries;
  for (const std::string_view name : kRequiredScripts) {
    entries.push_back({.name = std::string(name), .data = "# " + std::string(name) + "\n"});
  }
  return entries;
}

// The seven scripts followed by the two optional text files: nine entries, which are all the names
// a release may hold.
std::vector<ZipWriteEntry> fullRelease() {
  auto entries = scripts();
  entries.push_back({.name = "LEEME_JUGADOR.txt", .data = "leeme\r\n"});
  entries.push_back({.name = "VERSION.txt", .data = "0.7.7"});
  return entries;
}

// Works on its own copy of the list and keeps the order of what remains. A name that isn't there
// is ignored.
std::vector<ZipWriteEntry> without(std::vector<ZipWriteEntry> entries, std::set<std::string> names) {
  std::erase_if(entries, [&](const ZipWriteEntry& e) { return names.count(e.name) != 0; });
  return entries;
}

// Putting the bad entry first means nothing has been written when it is refused, so the expected
// tree is the bare staging folder. It also lets a bad entry reuse an allowed name such as
// VERSION.txt without being refused as a repeat.
std::vector<ZipWriteEntry> withFirst(ZipWriteEntry first, std::vector<ZipWriteEntry> rest) {
  rest.insert(rest.begin(), std::move(first));
  return rest;
}

// Extracts into parent/stage and reports what the extraction left anywhere
// under parent, so that a write outside the staging folder cannot hide.
struct Extraction {
  // The digests by script name, or the error that stopped the extraction.
  Result<ScriptDigests> result;
  // Paths relative to the parent, the staging folder itself included.
  std::set<std::string> tree;
};

// The parent must not hold a "stage" folder yet, and must outlive the call. The tree is read after
// the extraction has ended, whether it failed or not, so files left by a failed run are seen too.
Extraction extractInto(const TempDir& parent, std::string_view archive) {
  const std::string stage = parent / "stage";
  std::filesystem::create_directory(stage);
  auto result = extractArchive(hostPlatform(), archive, stage);
  return {std::move(result), treeOf(parent.path())};
}

// Builds the tree expected after a run: the folder "stage" and each name below it.
std::set<std::string> staged(std::initializer_list<std::string> names) {
  std::set<std::string> tree{"stage"};
  for (const auto& name : names) tree.insert("stage/" + name);
  return tree;
}

// The tree left when extraction stops after the first count scripts; count must not exceed the
// length of kRequiredScripts. stagedScripts(2) is "stage", the updater and the Perfiles script.
std::set<std::string> stagedScripts(std::size_t count) {
  std::set<std::string> tree{"stage"};
  for (std::size_t i = 0; i < count; ++i) tree.insert("stage/" + std::string(kRequiredScripts[i]));
  return tree;
}

TEST(ExtractRelease, ShippedArchiveGivesNineFilesAndSevenDigests) {
  TempDir parent;
  const std::string stage = parent / "stage";
  std::filesystem::create_directory(stage);
  auto digests = extractRelease(hostPlatform(), stage);
  ASSERT_TRUE(digests.ok()) << digests.error().text();
  // Seven scripts and two text files are written, but only the scripts get a digest, hence nine
  // here and seven below.
  EXPECT_EQ(treeOf(stage).size(), 9u);
  ASSERT_EQ(digests.value().size(), 7u);
  for (const std::string_view name : kRequiredScripts) {
    const std::string path = stage + "/" + std::string(name);
    // Hashes the file as it lies on disk, so a fault in writing shows up as well as one in
    // unpacking.
    EXPECT_EQ(digests.value().at(std::string(name)), sha(testing::slurp(path))) << name;
    // Exact equality: any group, other or execute permission fails the test.
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
}

TEST(ExtractRelease, AcceptsAReleaseWithoutTheTextFiles) {
  TempDir parent;
  auto out = extractInto(parent, pack::writeZip(scripts()));
  ASSERT_TRUE(out.result.ok()) << out.result.error().text();
  EXPECT_EQ(out.tree, stagedScripts(7));
}

// Builds one archive with a single entry of exactly 4 MiB and another whose entries add up to
// exactly 12 MiB; both must pass. The cases one byte above these limits are among the hostile
// archives below.
TEST(ExtractRelease, EntrySizeLimitsAreInclusive) {
  const std::string fourMiB(kMaxEntrySize, 'a');
  auto atLimit = scripts();
  atLimit[0].data = fourMiB;
  auto atTotal = scripts();
  for (int i = 0; i < 3; ++i) atTotal[i].data = fourMiB;
  for (auto& entry : atTotal) {
    // Empties the four small scripts, since even one byte more than 3 x 4 MiB would pass the
    // total.
    if (entry.data != fourMiB) entry.data.clear();
  }
  for (const auto& entries : {atLimit, atTotal}) {
    TempDir parent;
    auto out = extractInto(parent, pack::writeZip(entries));
    EXPECT_TRUE(out.result.ok()) << out.result.error().text();
  }
}

// Each hostile archive is refused with the extraction's own message or the reader's,
// never writes outside the staging folder, and writes only what came before
// the refused entry.
TEST(ExtractRelease, RefusesHostileArchives) {
  const std::string big(kMaxEntrySize, 'a');
  // Nine entries padded to 21, one above the limit. The count is refused before anything is
  // extracted, so the stage stays empty.
  auto twentyOne = fullRelease();
  while (twentyOne.size() < 21) twentyOne.push_back(twentyOne[0]);
  // Repeats the nine names in turn up to 20, which the count limit allows. Entry 9 is again
  // NIVRA-Updater.ps1 and is refused as a repeat, after all nine files have been written.
  auto twentyRepeated = fullRelease();
  while (twentyRepeated.size() < 20) twentyRepeated.push_back(twentyRepeated[twentyRepeated.size() - 9]);
  auto overTotal = scripts();
  for (int i = 0; i < 3; ++i) overTotal[i].data = big;
  // The first three scripts use up the 12 MiB, so this single byte goes over the total, and those
  // three files are what stays behind.
  overTotal[3].data = "x";
  auto badCrc = fullRelease();
  // Damages the third entry: the two scripts before it stay on disk, but nothing of the damaged
  // one may.
  badCrc[2].crc32 = 0x12345678;
  auto inflatesPast = fullRelease();
  inflatesPast[0].data = std::string(kMaxEntrySize + 4096, '\0');
  // The declared size looks harmless, so the header checks let it through; the excess shows only
  // while the data is being inflated.
  inflatesPast[0].declaredSize = 100;
  auto shortData = fullRelease();
  // Declares 21 bytes for a script of 20, so the data ends one byte early.
  shortData[0].declaredSize = static_cast<std::uint32_t>(shortData[0].data.size() + 1);
  auto storedLong = fullRelease();
  // Method 0 stores the data uncompressed, so this tests the size check without inflating: 20
  // bytes are present and 3 are declared.
  storedLong[0].method = 0;
  storedLong[0].declaredSize = 3;

  const std::string notAllowed = "archivo no permitido: ";
  struct Case {
    const char* name;
    std::vector<ZipWriteEntry> entries;
    std::string error;
    // Tree expected after the refusal; an empty set stands for the bare staging folder.
    std::set<std::string> left;
  };
  const auto first = [](ZipWriteEntry e) { return withFirst(std::move(e), fullRelease()); };
  // Names must match an allowed one byte for byte, so letter case, a trailing blank or a path part
  // is enough to be refused. The name with a NUL is built with its length, 11 + 1 + 4 = 16,
  // because a plain literal would end at the NUL and look allowed. A Unix mode sits in the upper
  // 16 bits of the attributes, hence the shift. When several scripts are missing, the error names
  // the first in kRequiredScripts order, not archive order.
  const Case cases[] = {
      {"21 entries", twentyOne, "demasiados archivos en el release", {}},
      {"20 entries with repeats", twentyRepeated, notAllowed + "NIVRA-Updater.ps1", staged({"NIVRA-Updater.ps1",
       "Perfiles-NIVRA.ps1", "Launcher-NIVRA.ps1", "Dependencias-NIVRA.ps1", "Instalacion-NIVRA.ps1",
       "Asistencia-NIVRA.ps1", "Servidor-NIVRA.ps1", "LEEME_JUGADOR.txt", "VERSION.txt"})},
      {"parent folder", first({.name = "../NIVRA-Updater.ps1", .data = "x"}), notAllowed + "../NIVRA-Updater.ps1", {"stage"}},
      {"sub folder", first({.name = "sub/NIVRA-Updater.ps1", .data = "x"}), notAllowed + "sub/NIVRA-Updater.ps1", {"stage"}},
      {"absolute path", first({.name = "/tmp/NIVRA-Updater.ps1", .data = "x"}), notAllowed + "/tmp/NIVRA-Updater.ps1", {"stage"}},
      {"drive letter", first({.name = "C:\\NIVRA-Updater.ps1", .data = "x"}), notAllowed + "C:\\NIVRA-Updater.ps1", {"stage"}},
      {"drive relative", first({.name = "C:NIVRA-Updater.ps1", .data = "x"}), notAllowed + "C:NIVRA-Updater.ps1", {"stage"}},
      {"backslashes", first({.name = "..\\NIVRA-Updater.ps1", .data = "x"}), notAllowed + "..\\NIVRA-Updater.ps1", {"stage"}},
      {"letter case", first({.name = "nivra-updater.ps1", .data = "x"}), notAllowed + "nivra-updater.ps1", {"stage"}},
      {"trailing blank", first({.name = "VERSION.txt ", .data = "x"}), notAllowed + "VERSION.txt ", {"stage"}},
      {"embedded NUL", first({.name = std::string("VERSION.txt\0.exe", 16), .data = "x"}),
       notAllowed + std::string("VERSION.txt\0.exe", 16), {"stage"}},
      {"tenth name", first({.name = "README.md", .data = "x"}), notAllowed + "README.md", {"stage"}},
      {"folder by slash", first({.name = "VERSION.txt/", .data = ""}), notAllowed + "VERSION.txt/", {"stage"}},
      {"folder by DOS attribute", first({.name = "VERSION.txt", .data = "", .externalAttributes = 0x10}),
       notAllowed + "VERSION.txt", {"stage"}},
      {"folder by Unix mode", first({.name = "VERSION.txt", .data = "", .madeBy = 0x0314,
       .externalAttributes = 0040755u << 16}), notAllowed + "VERSION.txt", {"stage"}},
      {"declares one byte over 4 MiB", first({.name = "VERSION.txt", .data = "x", .declaredSize = kMaxEntrySize + 1}),
       notAllowed + "VERSION.txt", {"stage"}},
      {"declared total over 12 MiB", overTotal, "el release es demasiado grande", stagedScripts(3)},
      {"missing server script", without(fullRelease(), {"Servidor-NIVRA.ps1"}), "falta el script Servidor-NIVRA.ps1",
       staged({"NIVRA-Updater.ps1", "Perfiles-NIVRA.ps1", "Launcher-NIVRA.ps1", "Dependencias-NIVRA.ps1",
               "Instalacion-NIVRA.ps1", "Asistencia-NIVRA.ps1", "LEEME_JUGADOR.txt", "VERSION.txt"})},
      {"several missing name the first in order", without(scripts(), {"Servidor-NIVRA.ps1", "Launcher-NIVRA.ps1"}),
       "falta el script Launcher-NIVRA.ps1", staged({"NIVRA-Updater.ps1", "Perfiles-NIVRA.ps1",
       "Dependencias-NIVRA.ps1", "Instalacion-NIVRA.ps1", "Asistencia-NIVRA.ps1"})},
      {"empty archive", {}, "falta el script NIVRA-Updater.ps1", {"stage"}},
      {"CRC-32 mismatch", badCrc, "ZIP: CRC-32 incorrecto: Launcher-NIVRA.ps1", stagedScripts(2)},
      {"declares little and inflates past 4 MiB", inflatesPast,
       "ZIP: el contenido supera el tamano declarado: NIVRA-Updater.ps1", {"stage"}},
      {"stored data longer than declared", storedLong,
       "ZIP: el contenido supera el tamano declarado: NIVRA-Updater.ps1", {"stage"}},
      {"data shorter than declared", shortData, "ZIP: el contenido no llega al tamano declarado: NIVRA-Updater.ps1",
       {"stage"}},
      {"unsupported method", first({.name = "VERSION.txt", .data = "x", .method = 12}),
       "ZIP: metodo de compresion 12 no soportado: VERSION.txt", {"stage"}},
      {"encrypted entry", first({.name = "VERSION.txt", .data = "x", .method = 0, .flags = 1}),
       "ZIP: entrada cifrada no soportada: VERSION.txt", {"stage"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new parent for each case, so files from one can't appear in the tree of the next.
    TempDir parent;
    auto out = extractInto(parent, pack::writeZip(c.entries));
    // Must stop the test here: asking a successful Result for its error would throw.
    ASSERT_FALSE(out.result.ok());
    EXPECT_EQ(out.result.error().text(), c.error);
    EXPECT_EQ(out.tree, c.left.empty() ? std::set<std::string>{"stage"} : c.left);
  }
}

// Damage to the container itself, made by cutting or overwriting bytes of a
// good archive.
TEST(ExtractRelease, RefusesDamagedContainers) {
  const std::string good = pack::writeZip(fullRelease());
  // The end record is 22 bytes long when the archive has no comment, so it starts that far from
  // the end.
  const std::size_t end = good.size() - 22;
  // Reads the low two bytes of the directory offset, lowest first, which is enough for an archive
  // below 64 KiB: bytes 0x34 0x02 give 0x0234 = 564. The masks keep a negative char from setting
  // the higher bits.
  const std::size_t directory = (good[end + 16] & 0xff) | (good[end + 17] & 0xff) << 8;
  // Overwrites bytes in place without changing the length, so every other offset in the archive
  // still holds and only the patched field is wrong.
  const auto patched = [&](std::size_t at, std::string bytes) {
    std::string copy = good;
    copy.replace(at, bytes.size(), bytes);
    return copy;
  };
  struct Case {
    const char* name;
    std::string archive;
    std::string error;
  };
  // Positions from end are fields of the end record: 4 is the disk number, 8 the two entry counts,
  // 12 the directory size and 16 its offset. Both counts are set to ten where the directory holds
  // nine. The first local header starts at 0, with its name length at 26; its data begins at 30 +
  // 17, after the fixed part and the 17 letters of NIVRA-Updater.ps1. Replacements with zero bytes
  // inside need an explicit length, or they would be cut at the first zero.
  const Case cases[] = {
      {"not a ZIP", "just some text, no archive at all", "ZIP invalido: no es un archivo ZIP"},
      {"truncated to its first half", good.substr(0, good.size() / 2), "ZIP invalido: no es un archivo ZIP"},
      {"end record cut short", good.substr(0, good.size() - 1), "ZIP invalido: no es un archivo ZIP"},
      {"central record signature", patched(directory, "XXXX"), "ZIP invalido: directorio central danado"},
      {"directory offset past the end", patched(end + 16, "\xff\xff\xff\x00"), "ZIP invalido: directorio central danado"},
      {"directory size past the end", patched(end + 12, "\xff\xff\x00\x00"), "ZIP invalido: directorio central danado"},
      {"more entries than the directory holds", patched(end + 8, std::string("\x0a\x00\x0a\x00", 4)),
       "ZIP invalido: directorio central danado"},
      {"split archive", patched(end + 4, std::string("\x01\x00", 2)), "ZIP invalido: archivo en varias partes"},
      {"local header signature", patched(0, "XXXX"), "ZIP: cabecera local danada: NIVRA-Updater.ps1"},
      {"local header name length past the data", patched(26, "\xff\xff"), "ZIP: datos fuera del archivo: NIVRA-Updater.ps1"},
      {"deflate data damaged", patched(30 + 17, std::string(8, '\xff')), "ZIP: datos comprimidos danados: NIVRA-Updater.ps1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir parent;
    auto out = extractInto(parent, c.archive);
    ASSERT_FALSE(out.result.ok());
    // Only the message is compared here, not the tree.
    EXPECT_EQ(out.result.error().text(), c.error);
  }
}

// Archives written by tools no one here wrote: Python's zipfile and Info-ZIP.
TEST(ExtractRelease, ForeignArchives) {
  struct Case {
    const char* file;
    const char* error;  // nullptr: extracts
  };
  // The archives that fail must give the same messages as the ones built above, so the checks do
  // not depend on how writeZip lays out a file.
  const Case cases[] = {
      {"python-release.zip", nullptr},
      {"python-stored.zip", nullptr},
      {"python-traversal.zip", "archivo no permitido: ../NIVRA-Updater.ps1"},
      {"python-duplicate.zip", "archivo no permitido: Perfiles-NIVRA.ps1"},
      {"python-bzip2.zip", "ZIP: metodo de compresion 12 no soportado: NIVRA-Updater.ps1"},
      {"infozip-release.zip", nullptr},
      {"infozip-folder.zip", "archivo no permitido: docs/"},
      {"infozip-encrypted.zip", "ZIP: entrada cifrada no soportada: NIVRA-Updater.ps1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir parent;
    // NIVRA_ZIP_FIXTURES is a macro that must name the fixture folder when this is compiled.
    auto out = extractInto(parent, testing::slurp(std::string(NIVRA_ZIP_FIXTURES) + "/" + c.file));
    if (c.error == nullptr) {
      ASSERT_TRUE(out.result.ok()) << out.result.error().text();
      // Text files get no digest, so the count is seven whether or not the archive has them.
      EXPECT_EQ(out.result.value().size(), 7u);
    } else {
      ASSERT_FALSE(out.result.ok());
      EXPECT_EQ(out.result.error().text(), c.error);
    }
  }
}

TEST(ZipEntryStream, NeverHoldsMoreThanOneByteBeyondTheDeclaredSize) {
  // 64 MiB of zeros that claim to be 10 bytes: the stream refuses after
  // producing at most 11, however large a buffer the caller offers.
  auto entries = fullRelease();
  entries[0].data = std::string(64 << 20, '\0');
  entries[0].declaredSize = 10;
  const std::string archive = pack::writeZip(entries);
  auto opened = ZipArchive::open(archive);
  ASSERT_TRUE(opened.ok());
  auto stream = opened.value().openEntry(0);
  ASSERT_TRUE(stream.ok());
  // A 1 MiB buffer, far above the declared 10 bytes, so that the limit has to come from the stream
  // and not from the caller.
  std::string buffer(1 << 20, '\0');
  std::size_t total = 0;
  // Leaves only through an error. A read of zero bytes would mean a normal end of the entry, so
  // the assertion fails the test there, which also keeps the loop from running forever.
  for (;;) {
    auto got = stream.value().read(buffer.data(), buffer.size());
    if (!got.ok()) break;
    ASSERT_NE(got.value(), 0u) << "a lying entry must not end cleanly";
    total += got.value();
  }
  // The 10 declared bytes plus the one that reveals there is more. Fewer is fine too, as the
  // stream may refuse before handing over anything.
  EXPECT_LE(total, 11u);
}

}  // namespace
}  // namespace nivra
