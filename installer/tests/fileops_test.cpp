/*
 * Checks what atomicWrite, copyFile and log leave on disk, both when they succeed and when one
 * step fails. Tests on hostPlatform() work with real files in a temporary folder, while those on
 * FakePlatform inject one failure and then look at which names survive. The failure tables pin
 * down the order of steps in both writers: fill a new file beside the target, remove the target,
 * then rename. A change to that order or to the clean-up shows as a wrong flag in a table row.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_platform.h"
#include "fileops.h"
#include "test_support.h"

namespace nivra {
namespace {

using testing::FakePlatform;
using testing::TempDir;
using testing::slurp;
using testing::spit;

TEST(AtomicWrite, CreatesReplacesAndReusesAStaleNewFile) {
  TempDir dir;
  const std::string path = dir / "current.json";
  ASSERT_TRUE(atomicWrite(hostPlatform(), path, "one", 0600).ok());
  EXPECT_EQ(slurp(path), "one");

  ASSERT_TRUE(atomicWrite(hostPlatform(), path, "two", 0600).ok());
  EXPECT_EQ(slurp(path), "two");

  // Longer than "three", so bytes of the stale file would show at the end if it were not emptied
  // first.
  spit(path + ".new", "left by a stop between remove and rename, and longer");
  ASSERT_TRUE(atomicWrite(hostPlatform(), path, "three", 0600).ok());
  EXPECT_EQ(slurp(path), "three");
  EXPECT_EQ(testing::treeOf(dir.path()), std::set<std::string>{"current.json"});
}

// A failed rename comes after the old file was removed: then neither name is
// left, and the next run writes the file anew.
TEST(AtomicWrite, EachFailureRemovesTheNewFile) {
  struct Case {
    const char* op;
    const char* path;
    bool oldFileLeft;
  };
  // In the first two rows the old file has not been removed yet and must keep its contents. With
  // the rename it is already gone, so both names end up absent.
  const Case cases[] = {
      {"write", "/h/a.cmd.new", true},
      {"remove", "/h/a.cmd", true},
      {"rename", "/h/a.cmd.new", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    FakePlatform os;
    os.addFile("/h/a.cmd", "old");
    os.failOn(c.op, c.path);
    const Status status = atomicWrite(os, "/h/a.cmd", "new", 0600);
    ASSERT_FALSE(status.ok());
    // The platform's error is passed on as it is, with no prefix from atomicWrite.
    EXPECT_EQ(status.error().text(), std::string(c.op) + " " + c.path + ": injected failure");
    EXPECT_EQ(os.has("/h/a.cmd"), c.oldFileLeft);
    if (c.oldFileLeft) {
      EXPECT_EQ(os.data("/h/a.cmd"), "old");
    }
    EXPECT_FALSE(os.has("/h/a.cmd.new"));
  }
}

TEST(CopyFile, SamePathInOtherLetterCaseTouchesNothing) {
  // The platform holds neither file, so a copy that was really tried would fail. The empty record
  // shows that the names are compared before any call is made.
  FakePlatform os;
  ASSERT_TRUE(copyFile(os, "C:\\X\\A.EXE", "c:\\x\\a.exe").ok());
  EXPECT_TRUE(os.calls.empty());
}

TEST(CopyFile, CopiesThroughATemporaryFile) {
  TempDir dir;
  std::string big(300000, '\0');
  // The pattern repeats every 256 bytes, so a block written twice or dropped changes the size, and
  // one copied to a shifted place changes the contents.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  spit(dir / "setup.exe", big);
  spit(dir / "Desinstalar.exe", "older copy");
  ASSERT_TRUE(copyFile(hostPlatform(), dir / "setup.exe", dir / "Desinstalar.exe").ok());
  EXPECT_EQ(slurp(dir / "Desinstalar.exe"), big);
  EXPECT_EQ(testing::treeOf(dir.path()), (std::set<std::string>{"Desinstalar.exe", "setup.exe"}));
}

TEST(CopyFile, FailuresCleanUpAsTheyShould) {
  struct Case {
    const char* name;
    const char* op;
    const char* path;
    bool temporaryLeft;
    bool targetLeft;
  };
  // The temporary file is removed after a failed create, read, write or removal of the target, but
  // stays after a failed close or rename. After a failed rename the target is gone and the new
  // contents remain under the .tmp name.
  const Case cases[] = {
      {"source cannot be opened", "openread", "/h/setup.exe", false, true},
      {"temporary cannot be created", "create", "/h/u.exe.tmp", false, true},
      {"read fails", "read", "/h/setup.exe", false, true},
      {"write fails", "write", "/h/u.exe.tmp", false, true},
      {"close of the temporary fails", "close", "/h/u.exe.tmp", true, true},
      {"the target is held by a running copy", "remove", "/h/u.exe", false, true},
      {"rename fails after the target was removed", "rename", "/h/u.exe.tmp", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform os;
    os.addFile("/h/setup.exe", "new installer");
    os.addFile("/h/u.exe", "running uninstaller");
    os.failOn(c.op, c.path);
    const Status status = copyFile(os, "/h/setup.exe", "/h/u.exe");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text(), std::string(c.op) + " " + c.path + ": injected failure");
    EXPECT_EQ(os.has("/h/u.exe"), c.targetLeft);
    if (c.targetLeft) {
      EXPECT_EQ(os.data("/h/u.exe"), "running uninstaller");
    }
    EXPECT_EQ(os.has("/h/u.exe.tmp"), c.temporaryLeft);
  }
}

TEST(CopyFile, MissingTargetIsNoError) {
  FakePlatform os;
  os.addFile("/h/setup.exe", "new installer");
  // Removing the absent target gives an error of kind notFound, which copyFile accepts. The
  // injected removal failure in the table above has another kind and stops the copy.
  ASSERT_TRUE(copyFile(os, "/h/setup.exe", "/h/u.exe").ok());
  EXPECT_EQ(os.data("/h/u.exe"), "new installer");
  EXPECT_FALSE(os.has("/h/u.exe.tmp"));
}

TEST(Log, WritesTimestampedCrLfLines) {
  FakePlatform os;
  const InstallHome home{"/h/NIVRA/MinecraftUpdater", "/h/NIVRA/MinecraftUpdater/Instalador.log"};
  // No folder was set up, so log has to create the home itself. The two times check zero padding,
  // and finding both lines checks that the second is appended.
  log(os, home, "x");
  os.local = {2026, 12, 31, 23, 59, 58};
  log(os, home, "Inicio de instalacion offline, version 0.7.7");
  EXPECT_EQ(os.data(home.logPath),
            "[2026-03-02 09:05:03] x\r\n[2026-12-31 23:59:58] Inicio de instalacion offline, version 0.7.7\r\n");
}

TEST(Log, WritesNothingBeforeTheHomeIsKnown) {
  FakePlatform os;
  log(os, InstallHome{}, "x");
  // Not even a folder creation is recorded, so log returns before it reaches the platform.
  EXPECT_TRUE(os.calls.empty());
}

TEST(Log, NeverFailsVisiblyAndRecreatesADeletedHome) {
  TempDir dir;
  const InstallHome home{dir / "NIVRA/MinecraftUpdater", dir / "NIVRA/MinecraftUpdater/Instalador.log"};
  log(hostPlatform(), home, "primera");
  std::filesystem::remove_all(dir / "NIVRA");
  log(hostPlatform(), home, "segunda");
  const std::string text = slurp(home.logPath);
  // The host clock is real, so only the length and the text after the 21 characters of
  // "[2026-03-02 09:05:03]" can be compared. The length also shows that "primera" went with the
  // deleted folder.
  EXPECT_EQ(text.size(), std::string("[2026-03-02 09:05:03] segunda\r\n").size());
  EXPECT_EQ(text.substr(21), " segunda\r\n");

  FakePlatform os;
  os.failOn("openappend", "/h/Instalador.log");
  log(os, {"/h", "/h/Instalador.log"}, "x");  // returns, writes nothing
  EXPECT_FALSE(os.has("/h/Instalador.log"));
}

}  // namespace
}  // namespace nivra
