// The install pipeline, the entry and the uninstall against the fake
// platform: every call recorded, any call made to fail.
#include <gtest/gtest.h>

#include "bundle.h"
#include "entry.h"
#include "fake_platform.h"
#include "install.h"
#include "launcher.h"
#include "payload.h"
#include "store.h"
#include "uninstall.h"

namespace nivra {
namespace {

using testing::FakePlatform;

// These constants build on one another and are initialised in the order written, so that order
// must stay.
const std::string kLocal = "/u/AppData/Local";
const std::string kHome = kLocal + "/NIVRA/MinecraftUpdater";
const InstallHome kInstallHome{kHome, kHome + "/Instalador.log"};

// Parsed on first use and then shared. Tests take the version and ReleaseSHA from here, so a new
// payload needs no change in them.
const Package& bundle() {
  static const Package package = parseBundle(embeddedPayload().manifest).value();
  return package;
}

// The least an install needs: the two variables, the local folder and the running installer's own
// file. kHome is left out on purpose, as the install has to create it. The variables matter to
// tests that go through runInstaller, since installOnce passes the home directly.
void prepare(FakePlatform& os) {
  os.variables["LOCALAPPDATA"] = kLocal;
  os.variables["WINDIR"] = "/w";
  os.addDir(kLocal);
  os.addFile(os.executable, "MZ installer bytes");
}

Status installOnce(FakePlatform& os) { return install(os, kInstallHome, bundle().Version, bundle().ReleaseSHA); }

// Strips the time stamps so that tests compare messages only. An absent log gives an empty list.
std::vector<std::string> logLines(const FakePlatform& os) {
  std::vector<std::string> lines;
  if (!os.has(kInstallHome.logPath)) return lines;
  const std::string& text = os.data(kInstallHome.logPath);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    // The stamp is 21 characters and a space. For "[2026-03-02 09:05:03] x\r\n" the message starts
    // at 22, "\r\n" is found at 23, and the next line starts at 25. Each line must end in "\r\n",
    // or the search finds no end.
    lines.push_back(text.substr(start + 22, end - start - 22));  // after "[YYYY-MM-DD HH:MM:SS] "
    start = end + 2;
  }
  return lines;
}

std::vector<std::string> cleanTree() {
  std::vector<std::string> tree = {"AutoUpdater-NIVRA.ps1", "Desinstalar-NIVRA-Minecraft.exe", "Instalador.log",
                                   "NIVRA-Minecraft.cmd",   "NIVRA-Minecraft.ico",            "NIVRA-Minecraft.vbs",
                                   "Releases",              "current.json"};
  const std::string release = "Releases/" + bundle().Version;
  tree.push_back(release);
  for (const char* name : {".checksums.json", ".complete", "LEEME_JUGADOR.txt", "VERSION.txt"}) {
    tree.push_back(release + "/" + name);
  }
  for (const std::string_view name : kRequiredScripts) tree.push_back(release + "/" + std::string(name));
  std::sort(tree.begin(), tree.end());
  return tree;
}

// What an install leaves that other programs read, except the log.
std::map<std::string, std::string> contents(const FakePlatform& os) {
  std::map<std::string, std::string> files;
  for (const std::string& path : os.listTree(kHome)) {
    // A failed first run adds lines of its own, so the log could not match that of a clean
    // install.
    if (path == "Instalador.log") continue;
    const auto& node = os.nodes.at(kHome + "/" + path);
    // The marker gives folders an entry too, so a missing or additional empty folder shows in the
    // comparison.
    files[path] = node.kind == PathKind::directory ? "<dir>" : node.data;
  }
  return files;
}

// The full argument list of one "reg add". /f makes reg.exe overwrite an existing value without
// asking, which a repeated install depends on.
std::vector<std::string> regArguments(const std::string& name, const std::string& type, const std::string& data) {
  return {"add", std::string(kUninstallKey), "/v", name, "/t", type, "/d", data, "/f"};
}

TEST(Install, AFreshInstallLeavesTheWholeTreeAndThreeLogLines) {
  FakePlatform os;
  prepare(os);
  const Status status = installOnce(os);
  ASSERT_TRUE(status.ok()) << status.error().text();
  EXPECT_EQ(os.listTree(kHome), cleanTree());
  const std::string v = bundle().Version;
  EXPECT_EQ(logLines(os), (std::vector<std::string>{"Inicio de instalacion offline, version " + v,
                                                    "Release restaurado de la copia interna; SHA256 validados",
                                                    "[OK] Instalacion terminada, version activa: " + v}));
  EXPECT_EQ(os.data(kHome + "/AutoUpdater-NIVRA.ps1"), embeddedPayload().bootstrap);
  EXPECT_EQ(os.data(kHome + "/NIVRA-Minecraft.ico"), embeddedPayload().icon);
  EXPECT_EQ(os.data(kHome + "/NIVRA-Minecraft.cmd"), kCmdLauncherText);
  EXPECT_EQ(os.data(kHome + "/NIVRA-Minecraft.vbs"), kVbsLauncherText);
  EXPECT_EQ(os.data(kHome + "/current.json"), activationRecordText(os.utc, v));
  // The uninstaller is a byte-for-byte copy of the running installer; the -uninstall switch
  // selects what it does.
  EXPECT_EQ(os.data(kHome + "/Desinstalar-NIVRA-Minecraft.exe"), "MZ installer bytes");
  EXPECT_EQ(os.data(kHome + "/Releases/" + v + "/.complete"), bundle().ReleaseSHA);
  // Reads the release back through the same verification that a later install uses to decide
  // whether to keep it.
  EXPECT_TRUE(checksums(os, kHome + "/Releases/" + v));

  // One shortcut run with the script's own path, then the eight values in order.
  ASSERT_EQ(os.runs.size(), 9u);
  EXPECT_EQ(os.runs[0].program, "powershell.exe");
  EXPECT_EQ(os.runs[0].arguments, powershellFileArguments(kHome + "/.create-shortcuts.ps1"));
  const std::string uninstaller = kHome + "/Desinstalar-NIVRA-Minecraft.exe";
  // DisplayIcon and UninstallString point at the copy in the home, not at the installer the user
  // started. The quotes keep a path with spaces in one piece, and -uninstall must match the switch
  // that the entry accepts.
  const std::vector<std::vector<std::string>> values = {
      regArguments("DisplayName", "REG_SZ", "NIVRA Minecraft"),
      regArguments("DisplayVersion", "REG_SZ", v),
      regArguments("Publisher", "REG_SZ", "NIVRA"),
      regArguments("DisplayIcon", "REG_SZ", uninstaller),
      regArguments("InstallLocation", "REG_SZ", kHome),
      regArguments("UninstallString", "REG_SZ", "\"" + uninstaller + "\" -uninstall"),
      regArguments("NoModify", "REG_DWORD", "1"),
      regArguments("NoRepair", "REG_DWORD", "1"),
  };
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Shifted by one because run 0 is the shortcut script.
    EXPECT_EQ(os.runs[i + 1].program, "reg.exe");
    EXPECT_EQ(os.runs[i + 1].arguments, values[i]);
  }
}

// The sizes pin the script texts byte for byte in length, so a deliberate edit, even to a line
// ending, has to change the number here as well.
TEST(Install, LauncherTextsAndScriptsHaveTheirExactSizes) {
  EXPECT_EQ(kCmdLauncherText.size(), 165u);
  EXPECT_EQ(kVbsLauncherText.size(), 395u);
  EXPECT_EQ(kShortcutScriptText.size(), 764u);
  EXPECT_EQ(std::count(kShortcutScriptText.begin(), kShortcutScriptText.end(), '\n'), 15);
  EXPECT_EQ(kRemoveShortcutsScriptText.size(), 312u);
  EXPECT_EQ(std::count(kRemoveShortcutsScriptText.begin(), kRemoveShortcutsScriptText.end(), '\n'), 5);
  for (const std::string_view text : {kCmdLauncherText, kVbsLauncherText, kShortcutScriptText, kRemoveShortcutsScriptText}) {
    // The cast matters where char is signed: the byte 0xC3 would be -61 there and pass as less
    // than 0x80.
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  }
}

TEST(Install, ARepairRunKeepsTheVerifiedReleaseAndRewritesTheRest) {
  FakePlatform os;
  prepare(os);
  ASSERT_TRUE(installOnce(os).ok());
  const std::string release = kHome + "/Releases/" + bundle().Version;
  // Verification does not cover this file, so the changed text surviving proves that the release
  // folder was not written again.
  os.nodes.at(release + "/VERSION.txt").data = "not compared";  // untouched by a repair
  os.nodes.at(kHome + "/NIVRA-Minecraft.vbs").data = "damaged";
  os.nodes.at(kHome + "/AutoUpdater-NIVRA.ps1").data = "older bootstrap";
  // A new time makes the rewrite of current.json visible, since the record contains it.
  os.utc = {2027, 1, 1, 0, 0, 0};
  ASSERT_TRUE(installOnce(os).ok());
  EXPECT_EQ(logLines(os)[4], "Release existente verificado; no se sobrescribe");
  EXPECT_EQ(os.data(release + "/VERSION.txt"), "not compared");
  EXPECT_EQ(os.data(kHome + "/NIVRA-Minecraft.vbs"), kVbsLauncherText);
  EXPECT_EQ(os.data(kHome + "/AutoUpdater-NIVRA.ps1"), embeddedPayload().bootstrap);
  EXPECT_EQ(os.data(kHome + "/current.json"), activationRecordText(os.utc, bundle().Version));
}

// A verified release folder as the bootstrap would have left it.
void addRelease(FakePlatform& os, const std::string& version) {
  const std::string dir = kHome + "/Releases/" + version;
  ScriptDigests digests;
  for (const std::string_view name : kRequiredScripts) {
    os.addFile(dir + "/" + std::string(name), "# " + version);
    digests[std::string(name)] = sha("# " + version);
  }
  os.addFile(dir + "/.checksums.json", checksumListText(digests));
  os.addFile(dir + "/.complete", "x");
}

TEST(Install, KeepsANewerVerifiedReleaseActiveAndItsBootstrap) {
  FakePlatform os;
  prepare(os);
  addRelease(os, "99.0.0");
  os.addFile(kHome + "/current.json", R"({"version": "99.0.0"})");
  os.addFile(kHome + "/AutoUpdater-NIVRA.ps1", "newer bootstrap");
  ASSERT_TRUE(installOnce(os).ok());
  EXPECT_EQ(logLines(os)[2], "Se conserva la version local mas reciente: 99.0.0");
  // The short record written above is replaced by one in the installer's own form, still naming
  // 99.0.0.
  EXPECT_EQ(os.data(kHome + "/current.json"), activationRecordText(os.utc, "99.0.0"));
  EXPECT_EQ(os.data(kHome + "/AutoUpdater-NIVRA.ps1"), "newer bootstrap");
  EXPECT_TRUE(checksums(os, kHome + "/Releases/" + bundle().Version)) << "the carried release is restored beside it";
  // Run 0 is the shortcut script and run 1 sets DisplayName, so run 2 sets DisplayVersion. It has
  // to show the active version, not the one this installer carries.
  EXPECT_EQ(os.runs[2].arguments, regArguments("DisplayVersion", "REG_SZ", "99.0.0"));
}

TEST(Install, ANewerReleaseThatDoesNotVerifyIsPassedOver) {
  FakePlatform os;
  prepare(os);
  addRelease(os, "99.0.0");
  // Changed after the digests were listed, so this script no longer matches its entry. One bad
  // script is enough to disqualify the release, and its bootstrap is then replaced too.
  os.nodes.at(kHome + "/Releases/99.0.0/Servidor-NIVRA.ps1").data = "changed";
  os.addFile(kHome + "/current.json", R"({"version": "99.0.0"})");
  os.addFile(kHome + "/AutoUpdater-NIVRA.ps1", "newer bootstrap");
  ASSERT_TRUE(installOnce(os).ok());
  EXPECT_EQ(os.data(kHome + "/current.json"), activationRecordText(os.utc, bundle().Version));
  EXPECT_EQ(os.data(kHome + "/AutoUpdater-NIVRA.ps1"), embeddedPayload().bootstrap);
}

TEST(Install, SetsAsideADamagedReleaseFolderOrAFileInItsPlace) {
  const std::string target = kHome + "/Releases/" + bundle().Version;
  // The suffix is the fake's fixed local time, 2026-03-02 09:05:03. Two installs on one platform
  // share that time.
  const std::string aside = target + ".corrupt_20260302_090503";
  for (const bool plainFile : {false, true}) {
    SCOPED_TRACE(plainFile ? "a plain file" : "a damaged folder");
    FakePlatform os;
    prepare(os);
    if (plainFile) {
      os.addFile(target, "not a folder");
    } else {
      ASSERT_TRUE(installOnce(os).ok());
      // One added space changes the digest, so the second install must reject the folder it finds.
      os.nodes.at(target + "/Launcher-NIVRA.ps1").data += " ";
    }
    ASSERT_TRUE(installOnce(os).ok());
    EXPECT_TRUE(checksums(os, target));
    ASSERT_TRUE(os.has(aside));
    // The old node is moved aside as it was, so a plain file stays a file and a damaged folder can
    // still be looked into.
    EXPECT_EQ(os.nodes.at(aside).kind, plainFile ? PathKind::file : PathKind::directory);
  }
}

TEST(Install, AFailedShortcutScriptIsLoggedAndStopsBeforeTheUninstaller) {
  FakePlatform os;
  prepare(os);
  // Fails only the shortcut run. Any call to reg.exe would succeed, so the single recorded run
  // shows that the install stopped by itself.
  os.runner = [](const FakePlatform::Run& run) -> Status {
    if (run.program == "powershell.exe") return Error("powershell.exe: Sin permiso.: exit status 1");
    return {};
  };
  const Status status = installOnce(os);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text(), "no se pudo crear el acceso directo: powershell.exe: Sin permiso.: exit status 1");
  EXPECT_EQ(logLines(os).back(), "ADVERTENCIA: no se crearon accesos directos: powershell.exe: Sin permiso.: exit status 1");
  // The script is a temporary file and has to be cleaned up even when running it fails.
  EXPECT_FALSE(os.has(kHome + "/.create-shortcuts.ps1"));
  EXPECT_FALSE(os.has(kHome + "/Desinstalar-NIVRA-Minecraft.exe"));
  EXPECT_EQ(os.runs.size(), 1u);
}

TEST(Install, RegExeRefusingTheThirdValueStopsThere) {
  FakePlatform os;
  prepare(os);
  int regRuns = 0;
  os.runner = [&](const FakePlatform::Run& run) -> Status {
    // The program name is tested first, so the shortcut run does not add to the count. The third
    // value is Publisher; DisplayName and DisplayVersion have been accepted by then.
    if (run.program == "reg.exe" && ++regRuns == 3) return Error("reg.exe: : exit status 1");
    return {};
  };
  const Status status = installOnce(os);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text(), "reg.exe: : exit status 1");
  EXPECT_EQ(regRuns, 3);
  // The log line has a prefix that the returned error lacks, so both texts are checked separately.
  EXPECT_EQ(logLines(os).back(), "ADVERTENCIA: registro de desinstalacion: reg.exe: : exit status 1");
  // The copy is made before the registry is written and is not undone.
  EXPECT_TRUE(os.has(kHome + "/Desinstalar-NIVRA-Minecraft.exe"));
}

TEST(Install, RunFromTheUninstallerCopyItselfSkipsTheCopy) {
  FakePlatform os;
  prepare(os);
  ASSERT_TRUE(installOnce(os).ok());
  // Differs from the copy's real name in letter case only. The fake has no node under this name,
  // so a copy that was tried would fail at opening its source.
  os.executable = kHome + "/DESINSTALAR-NIVRA-MINECRAFT.EXE";
  os.calls.clear();
  ASSERT_TRUE(installOnce(os).ok());
  // ".exe.tmp" is where copyFile puts the new contents, so its absence from the calls of the
  // second run means that no copy was begun.
  for (const std::string& call : os.calls) EXPECT_EQ(call.find(".exe.tmp"), std::string::npos) << call;
}

// Fails each call of a clean install in turn: the failure leaves no staging
// folder and no half-written file that others read, and a second run
// repairs everything.
TEST(Install, AFailureAtAnyCallIsRepairedByTheNextRun) {
  // The undisturbed run supplies the number of calls to go through and the contents to end up
  // with. Fixed clocks make the later runs issue the same calls in the same order up to the
  // failing one.
  FakePlatform reference;
  prepare(reference);
  ASSERT_TRUE(installOnce(reference).ok());
  const auto expected = contents(reference);
  const std::size_t total = reference.calls.size();
  // Guards against a sweep that passes because it had next to nothing to try.
  ASSERT_GT(total, 40u);

  for (std::size_t failAt = 1; failAt <= total; ++failAt) {
    FakePlatform os;
    prepare(os);
    std::size_t seen = 0;
    std::string failed;
    os.fault = [&](const std::string& op, const std::string& path) -> std::optional<Error> {
      // Fails exactly one call, counted from 1. Later calls work again, so the install's own
      // clean-up gets its chance to run.
      if (++seen != failAt) return std::nullopt;
      failed = op + " " + path;
      return Error(op + " " + path + ": injected failure");
    };
    const Status first = installOnce(os);
    // Placed after the install because the failing call's name is known only then.
    SCOPED_TRACE("failing call " + std::to_string(failAt) + ": " + failed);
    // Failures the pipeline absorbs by design: the log's own, reads of the
    // store (an unreadable store reads as not verified), the bootstrap's
    // query (an error counts as a file there) and the clean-ups. Every other
    // failure reaches the caller.
    const bool absorbed = failed.find("Instalador.log") != std::string::npos || failed == "mkdir " + kHome ||
                          (failed.rfind("readfile ", 0) == 0 && failed.find(".setup_") == std::string::npos) ||
                          failed == "stat " + kHome + "/AutoUpdater-NIVRA.ps1" || failed.rfind("removetree ", 0) == 0 ||
                          failed == "remove " + kHome + "/.create-shortcuts.ps1";
    EXPECT_EQ(first.ok(), absorbed);
    for (const std::string& path : os.listTree(kHome)) {
      EXPECT_EQ(path.find(".setup_"), std::string::npos) << path;
    }
    // After a failed run each of these may be absent, but if present it must be complete. The
    // views point into the payload, the constants and expected, all of which outlive this map.
    const std::map<std::string, std::string_view> whole = {
        {"AutoUpdater-NIVRA.ps1", embeddedPayload().bootstrap},
        {"NIVRA-Minecraft.cmd", kCmdLauncherText},
        {"NIVRA-Minecraft.vbs", kVbsLauncherText},
        {"current.json", expected.at("current.json")},
    };
    for (const auto& [name, text] : whole) {
      if (os.has(kHome + "/" + name)) {
        EXPECT_EQ(os.data(kHome + "/" + name), text) << name;
      }
    }
    os.fault = nullptr;
    const Status second = installOnce(os);
    ASSERT_TRUE(second.ok()) << second.error().text();
    auto repaired = contents(os);
    // The first run can leave a release that does not verify, which the second sets aside. The
    // folder's name is part of the paths below it, so this drops its files too; everything else
    // must equal the clean install.
    std::erase_if(repaired, [](const auto& entry) { return entry.first.find(".corrupt_") != std::string::npos; });
    EXPECT_EQ(repaired, expected);
  }
}

TEST(Entry, NoAtTheConsentBoxWritesNothing) {
  FakePlatform os;
  prepare(os);
  // Counting the nodes also catches a log file or a home folder created before the user has
  // agreed.
  const auto before = os.nodes.size();
  os.answers = {kIdNo};
  runInstaller(os, {});
  ASSERT_EQ(os.boxes.size(), 1u);
  EXPECT_EQ(os.boxes[0].caption, "NIVRA Minecraft - Instalador " + bundle().Version);
  EXPECT_EQ(os.boxes[0].flags, kBoxQuestion);
  // Compares only the beginning of the text; the rest of the box may change without breaking this
  // test.
  EXPECT_EQ(os.boxes[0].text.rfind("¿Instalar NIVRA Minecraft para este usuario?\n\n", 0), 0u);
  EXPECT_EQ(os.nodes.size(), before);
  EXPECT_TRUE(os.runs.empty());
}

TEST(Entry, OnlyTheExactUninstallSwitchUninstalls) {
  struct Case {
    std::vector<std::string> arguments;
    bool uninstalls;
  };
  // Only the first argument decides, and it is compared with letter case. Further arguments after
  // it are ignored, while the switch in second place has no effect.
  const Case cases[] = {
      {{"-uninstall"}, true},   {{"-uninstall", "extra"}, true}, {{"-Uninstall"}, false},
      {{"/uninstall"}, false},  {{"--uninstall"}, false},        {{"x", "-uninstall"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    FakePlatform os;
    prepare(os);
    // Saying No stops both paths at their first box, whose caption then tells which of the two was
    // taken.
    os.answers = {kIdNo};
    runInstaller(os, c.arguments);
    ASSERT_EQ(os.boxes.size(), 1u);
    EXPECT_EQ(os.boxes[0].caption, c.uninstalls ? "NIVRA Minecraft" : "NIVRA Minecraft - Instalador " + bundle().Version);
  }
}

TEST(Entry, AMissingLocalAppDataIsOneBox) {
  // Without prepare the tree is just the root, so a single folder or log file written on the way
  // would change the count. The error has to come in place of the consent box, not after it.
  FakePlatform os;
  const auto before = os.nodes.size();
  os.variables["LOCALAPPDATA"] = "";
  runInstaller(os, {});
  ASSERT_EQ(os.boxes.size(), 1u);
  EXPECT_EQ(os.boxes[0].text, "No se encontro LOCALAPPDATA. Inicia sesion con una cuenta de Windows.");
  EXPECT_EQ(os.boxes[0].caption, "NIVRA Minecraft");
  EXPECT_EQ(os.boxes[0].flags, kBoxError);
  EXPECT_EQ(os.nodes.size(), before);
}

TEST(Entry, AFailedInstallShowsTheErrorAndTheLogPath) {
  FakePlatform os;
  prepare(os);
  os.failOn("write", kHome + "/NIVRA-Minecraft.ico");
  // No answers are queued, so the consent box gets Yes and the install goes ahead.
  runInstaller(os, {});
  ASSERT_EQ(os.boxes.size(), 2u);
  const std::string error = "no se pudo instalar el icono NIVRA: write " + kHome + "/NIVRA-Minecraft.ico: injected failure";
  EXPECT_EQ(os.boxes[1].text, "No se pudo instalar NIVRA Minecraft.\n\n" + error + "\n\nRegistro: " + kInstallHome.logPath);
  EXPECT_EQ(os.boxes[1].flags, kBoxError);
  // This is the whole log: the icon is written before the line that announces the start of the
  // install, so a failure there leaves the error alone.
  EXPECT_EQ(logLines(os), std::vector<std::string>{"ERROR: " + error});
}

TEST(Entry, YesAtTheEndStartsTheLauncherDetachedAndNoStartsNothing) {
  for (const int answer : {kIdYes, kIdNo}) {
    FakePlatform os;
    prepare(os);
    // The first answer is for the consent box, the second for the question whether to open the
    // program.
    os.answers = {kIdYes, answer};
    runInstaller(os, {});
    ASSERT_EQ(os.boxes.size(), 2u);
    EXPECT_EQ(os.boxes[1].text, "¡NIVRA Minecraft instalado correctamente!\n\n"
                                "El acceso directo abre el programa y comprueba actualizaciones en Cloudflare.\n\n"
                                "¿Querés abrir NIVRA Minecraft ahora?");
    // Shortcut and registry runs are in the list as well; only the launcher is started detached.
    const auto detached = std::count_if(os.runs.begin(), os.runs.end(), [](const auto& r) { return r.detached; });
    EXPECT_EQ(detached, answer == kIdYes ? 1 : 0);
    if (answer == kIdYes) {
      // The full path is built from WINDIR, which prepare sets to "/w".
      EXPECT_EQ(os.runs.back().program, "/w/System32/wscript.exe");
      EXPECT_EQ(os.runs.back().arguments, std::vector<std::string>{kHome + "/NIVRA-Minecraft.vbs"});
    }
  }
}

TEST(Entry, AFailedStartIsAWarningAndTheInstallStays) {
  FakePlatform os;
  prepare(os);
  os.runner = [](const FakePlatform::Run& run) -> Status {
    // Only the detached start fails, so the install itself completes. The default Yes to both
    // questions leads to that start, and the warning is the third box.
    if (run.detached) return Error("/w/System32/wscript.exe: : El sistema no encuentra el archivo.");
    return {};
  };
  runInstaller(os, {});
  ASSERT_EQ(os.boxes.size(), 3u);
  EXPECT_EQ(os.boxes[2].text, "La instalacion esta lista, pero no se pudo iniciar.\nAbrilo desde el Escritorio.\n"
                              "/w/System32/wscript.exe: : El sistema no encuentra el archivo.");
  EXPECT_EQ(os.boxes[2].flags, kBoxWarning);
  EXPECT_TRUE(os.has(kHome + "/current.json"));
}

TEST(Uninstall, RemovesWhatTheProductKeepsAndLeavesTheLogs) {
  FakePlatform os;
  prepare(os);
  ASSERT_TRUE(installOnce(os).ok());
  // Files that an install does not create but that can lie in the home later. The log among them
  // has to stay, the other three have to go, and so does the Temporal folder.
  os.addFile(kHome + "/AutoUpdater.log", "bootstrap log");
  os.addFile(kHome + "/blocked.json", "{}");
  os.addFile(kHome + "/AutoUpdater-NIVRA.ps1.bak", "old");
  os.addFile(kHome + "/Temporal/release_x.zip", "partial");
  // Lies outside the home and stands for a player's own world.
  os.addFile("/u/AppData/Roaming/.minecraft/saves/mundo/level.dat", "world");
  os.runs.clear();
  runInstaller(os, {"-uninstall"});
  // The uninstaller is still listed because the fake records the command that deletes it without
  // carrying it out. The script that removes the shortcuts is gone again after its run.
  EXPECT_EQ(os.listTree(kHome), (std::vector<std::string>{"AutoUpdater.log", "Desinstalar-NIVRA-Minecraft.exe",
                                                           "Instalador.log"}));
  EXPECT_EQ(logLines(os).back(), "Desinstalacion solicitada. Carpetas personales de Minecraft conservadas.");
  EXPECT_TRUE(os.has("/u/AppData/Roaming/.minecraft/saves/mundo/level.dat"));
  ASSERT_EQ(os.boxes.size(), 2u);
  EXPECT_EQ(os.boxes[1].text, "Se desinstalo NIVRA Minecraft.\n\nLos datos del juego y archivos personales se conservaron.");
  EXPECT_EQ(os.boxes[1].flags, kBoxInformation);
  ASSERT_EQ(os.runs.size(), 3u);
  EXPECT_EQ(os.runs[0].arguments, powershellFileArguments(kHome + "/.delete-shortcuts.ps1"));
  EXPECT_EQ(os.runs[1].arguments, (std::vector<std::string>{"delete", std::string(kUninstallKey), "/f"}));
  // Windows does not delete a program while it runs, so this command has to outlive the
  // uninstaller and do its work after it has ended.
  EXPECT_TRUE(os.runs[2].detached);
  EXPECT_EQ(os.runs[2].arguments,
            (std::vector<std::string>{"-NoProfile", "-WindowStyle", "Hidden", "-Command",
                                      selfDeleteCommand(kHome + "/Desinstalar-NIVRA-Minecraft.exe")}));
}

TEST(Uninstall, NoAtTheConsentBoxChangesNothing) {
  FakePlatform os;
  prepare(os);
  ASSERT_TRUE(installOnce(os).ok());
  // A full copy of the tree, so that the log's text can be compared too; an added line would not
  // change the number of nodes.
  const auto before = os.nodes;
  os.runs.clear();
  os.answers = {kIdNo};
  runInstaller(os, {"-uninstall"});
  EXPECT_EQ(os.nodes.size(), before.size());
  EXPECT_EQ(os.data(kInstallHome.logPath), before.at(kInstallHome.logPath).data);
  EXPECT_TRUE(os.runs.empty());
}

TEST(Uninstall, GoesOnWhateverFails) {
  FakePlatform os;
  prepare(os);
  ASSERT_TRUE(installOnce(os).ok());
  // Every program run fails, the registry deletion and the shortcut script included, and one file
  // cannot be removed. The uninstall still ends with its normal closing box, and only that file is
  // left behind where the icon goes.
  os.runner = [](const FakePlatform::Run&) -> Status { return Error("reg.exe: ERROR: clave no encontrada: exit status 1"); };
  os.failOn("remove", kHome + "/NIVRA-Minecraft.vbs");
  runInstaller(os, {"-uninstall"});
  EXPECT_EQ(os.boxes.back().flags, kBoxInformation);
  EXPECT_TRUE(os.has(kHome + "/NIVRA-Minecraft.vbs"));
  EXPECT_FALSE(os.has(kHome + "/NIVRA-Minecraft.ico"));
}

// Inside a single-quoted PowerShell string an apostrophe is written twice; a single one would end
// the path early. The input has two of them, so replacing just the first would fail. The pause
// gives the uninstaller time to end before its file is removed.
TEST(SelfDeleteCommand, DoublesEveryApostrophe) {
  EXPECT_EQ(selfDeleteCommand("C:\\Users\\O'Brien's\\x.exe"),
            "Start-Sleep -Seconds 3; Remove-Item -LiteralPath 'C:\\Users\\O''Brien''s\\x.exe' -Force "
            "-ErrorAction SilentlyContinue");
}

}  // namespace
}  // namespace nivra
