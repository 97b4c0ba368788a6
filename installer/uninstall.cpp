/*
 * Removes the installation after the user confirms. Shortcuts go through a temporary PowerShell
 * script, the registry entry through reg.exe, and the program's own files through the platform.
 * Results of the removal steps are not acted on, so one failure does not stop the rest. The
 * uninstaller file is left to a detached command started at the very end.
 */
#include "uninstall.h"

#include "launcher.h"

namespace nivra {

const std::string_view kRemoveShortcutsScriptText =
    "$desktop = [Environment]::GetFolderPath('DesktopDirectory')\n"
    "$menu = Join-Path $env:APPDATA 'Microsoft\\Windows\\Start Menu\\Programs'\n"
    "foreach ($path in @((Join-Path $desktop 'NIVRA Minecraft.lnk'),(Join-Path $menu 'NIVRA Minecraft.lnk'))) {\n"
    "    Remove-Item -LiteralPath $path -Force -ErrorAction SilentlyContinue\n"
    "}\n";

// Inside single quotes PowerShell reads two apostrophes as one, so C:\x'y must be written C:\x''y
// or the string would end early.
std::string selfDeleteCommand(const std::string& uninstallerPath) {
  std::string quoted;
  for (const char c : uninstallerPath) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  // Windows does not delete the file of a running program, so the pause gives the uninstaller time
  // to exit.
  return "Start-Sleep -Seconds 3; Remove-Item -LiteralPath '" + quoted + "' -Force -ErrorAction SilentlyContinue";
}

void removeShortcuts(Platform& os, const InstallHome& home) {
  const std::string script = joinPath(home.dir, ".delete-shortcuts.ps1");
  // If the script cannot be written the shortcuts stay, and uninstall carries on with its next
  // step.
  if (!os.writeFile(script, kRemoveShortcutsScriptText, 0600).ok()) return;
  (void)os.runHidden("powershell.exe", powershellFileArguments(script));
  (void)os.removeFile(script);
}

void uninstall(Platform& os, const InstallHome& home) {
  // Any result other than kIdYes returns before anything is touched.
  if (os.message("¿Desinstalar NIVRA Minecraft Updater de esta PC?\n\n"
                 "NO se borraran mundos, mods personales, carpetas de juego ni perfiles de Minecraft.",
                 "NIVRA Minecraft", kBoxQuestion) != kIdYes) {
    return;
  }
  removeShortcuts(os, home);
  (void)os.runHidden("reg.exe", {"delete", std::string(kUninstallKey), "/f"});
  (void)os.removeTree(joinPath(home.dir, "Releases"));
  (void)os.removeTree(joinPath(home.dir, "Temporal"));
  // Files are named one by one and home.dir itself is not removed, so other files directly in it
  // are left alone.
  for (const char* name : {"AutoUpdater-NIVRA.ps1", "AutoUpdater-NIVRA.ps1.bak", "NIVRA-Minecraft.cmd",
                           "NIVRA-Minecraft.vbs", "NIVRA-Minecraft.ico", "current.json", "blocked.json"}) {
    (void)os.removeFile(joinPath(home.dir, name));
  }
  log(os, home, "Desinstalacion solicitada. Carpetas personales de Minecraft conservadas.");
  (void)os.message("Se desinstalo NIVRA Minecraft.\n\nLos datos del juego y archivos personales se conservaron.",
                   "NIVRA Minecraft", kBoxInformation);
  (void)os.startDetached("powershell.exe", {"-NoProfile", "-WindowStyle", "Hidden", "-Command",
                                            selfDeleteCommand(joinPath(home.dir, kUninstallerName))});
}

}  // namespace nivra
