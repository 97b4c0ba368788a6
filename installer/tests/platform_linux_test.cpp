/*
 * Runs the platform from hostPlatform() against the real file system and clock. Each file test
 * works in its own TempDir, so nothing is shared between tests. Results come back as status or
 * value objects, and a test asserts ok() before it uses a value, or its absence before it reads an
 * error. Contents and folders are then checked through the standard library or stat rather than
 * through the platform under test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform.h"
#include "test_support.h"

namespace nivra {
namespace {

using testing::TempDir;
using testing::slurp;
using testing::spit;

TEST(LinuxPlatform, ErrorsNameTheOperationAndPathAndTellMissingApart) {
  TempDir dir;
  Platform& os = hostPlatform();
  const std::string missing = dir / "current.json";

  auto read = os.readFile(missing);
  ASSERT_FALSE(read.ok());
  // The text is compared whole: operation, path, then the system's own wording of the cause.
  // Callers that only care about a missing file use notFound() and need not parse it.
  EXPECT_EQ(read.error().text(), "open " + missing + ": No such file or directory");
  EXPECT_TRUE(read.error().notFound());

  auto kind = os.query(missing);
  ASSERT_FALSE(kind.ok());
  EXPECT_TRUE(kind.error().notFound());

  const Status removed = os.removeFile(missing);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().text(), "remove " + missing + ": No such file or directory");
  EXPECT_TRUE(removed.error().notFound());

  // A folder exists but is no file, so removal must fail without being reported as missing.
  std::filesystem::create_directory(dir / "folder");
  const Status removeFolder = os.removeFile(dir / "folder");
  ASSERT_FALSE(removeFolder.ok());
  EXPECT_FALSE(removeFolder.error().notFound());
}

TEST(LinuxPlatform, RenameReplacesFilesButNeverFolders) {
  TempDir dir;
  Platform& os = hostPlatform();
  spit(dir / "a", "new");
  spit(dir / "b", "old");
  ASSERT_TRUE(os.rename(dir / "a", dir / "b").ok());
  EXPECT_EQ(slurp(dir / "b"), "new");

  std::filesystem::create_directory(dir / "stage");
  std::filesystem::create_directory(dir / "target");  // empty: POSIX alone would replace it
  const Status folderOverFolder = os.rename(dir / "stage", dir / "target");
  ASSERT_FALSE(folderOverFolder.ok());
  // rfind with position 0 can only match at the start, so a result of 0 means the text begins with
  // this prefix. The cause after it is left open.
  EXPECT_EQ(folderOverFolder.error().text().rfind("rename " + (dir / "stage") + " " + (dir / "target") + ": ", 0), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "stage"));

  // A file moved onto a folder is refused as well, and the source must keep its content.
  EXPECT_FALSE(os.rename(dir / "b", dir / "target").ok());
  EXPECT_EQ(slurp(dir / "b"), "new");
}

TEST(LinuxPlatform, MakeDirsCreatesParentsAndAcceptsAnExistingFolder) {
  TempDir dir;
  Platform& os = hostPlatform();
  ASSERT_TRUE(os.makeDirs(dir / "NIVRA/MinecraftUpdater/Releases", 0700).ok());
  // Repeating the identical call shows that a folder already in place counts as success.
  ASSERT_TRUE(os.makeDirs(dir / "NIVRA/MinecraftUpdater/Releases", 0700).ok());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "NIVRA/MinecraftUpdater/Releases"));

  spit(dir / "file", "x");
  const Status underFile = os.makeDirs(dir / "file/sub", 0700);
  ASSERT_FALSE(underFile.ok());
  EXPECT_EQ(underFile.error().text(), "mkdir " + (dir / "file/sub") + ": Not a directory");
  // The path exists here but is a file, so accepting what already exists must be limited to
  // folders.
  EXPECT_FALSE(os.makeDirs(dir / "file", 0700).ok());
}

TEST(LinuxPlatform, WritesWithTheGivenPermissionAndAppends) {
  TempDir dir;
  Platform& os = hostPlatform();
  ASSERT_TRUE(os.writeFile(dir / "f", "longer content", 0600).ok());
  // The second text is shorter on purpose: without truncation the file would read "shortr
  // content".
  ASSERT_TRUE(os.writeFile(dir / "f", "short", 0600).ok());
  EXPECT_EQ(slurp(dir / "f"), "short");
  struct stat st;
  ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The file is opened anew for each line, so the second pass would expose an open that truncates
  // or starts at offset 0.
  for (const char* line : {"a\r\n", "b\r\n"}) {
    auto file = os.openAppend(dir / "f", 0600);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file.value()->write(line).ok());
    ASSERT_TRUE(file.value()->close().ok());
  }
  EXPECT_EQ(slurp(dir / "f"), "shorta\r\nb\r\n");
}

TEST(LinuxPlatform, RemoveTreeRemovesEverythingAndAcceptsAMissingPath) {
  TempDir dir;
  Platform& os = hostPlatform();
  std::filesystem::create_directories(dir / "Releases/.setup_1/sub");
  spit(dir / "Releases/.setup_1/sub/x", "x");
  spit(dir / "Releases/.setup_1/y", "y");
  // The link leads back to the test's own folder. Following it during removal would delete
  // Releases too.
  std::filesystem::create_symlink(dir.path(), dir / "Releases/.setup_1/link-to-parent");
  ASSERT_TRUE(os.removeTree(dir / "Releases/.setup_1").ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "Releases/.setup_1"));
  EXPECT_TRUE(std::filesystem::exists(dir / "Releases"));  // the link was not followed
  // Unlike removeFile, a missing path is a success here.
  EXPECT_TRUE(os.removeTree(dir / "never-there").ok());
}

TEST(LinuxPlatform, ClockIsPlausible) {
  Platform& os = hostPlatform();
  const WallTime utc = os.utcNow();
  EXPECT_GE(utc.year, 2024);
  // The braces make the product 64-bit. It is 1.7e18, within the range of int64, and a clock
  // counting in seconds or milliseconds would fall far below it.
  EXPECT_GE(os.unixNanos(), std::int64_t{1700000000} * 1000000000);
}

}  // namespace
}  // namespace nivra
