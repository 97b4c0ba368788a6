/*
 * Holds the launcher texts and makes the install known to Windows by running powershell.exe and
 * reg.exe through Platform. A shortcut starts wscript.exe with the .vbs file, which in turn starts
 * the bootstrap script in a hidden PowerShell window. The texts find the install folder through
 * LOCALAPPDATA when they run, the same variable that runInstaller builds the home from, so the
 * folder names below it must match on both sides.
 */
#include "launcher.h"

#include <array>

namespace nivra {

// The variable is expanded when the file runs, not when it is written. The quotes keep a profile
// path with spaces in one piece.
const std::string_view kCmdLauncherText =
    "@echo off\r\n"
    "setlocal\r\n"
    "powershell.exe -NoProfile -STA -ExecutionPolicy Bypass -WindowStyle Hidden -File "
    "\"%LOCALAPPDATA%\\NIVRA\\MinecraftUpdater\\AutoUpdater-NIVRA.ps1\"\r\n";

// Chr(34) is the double quote, put round both paths so that spaces do not split them. In
// shell.Run, 0 hides the window and False returns without waiting for PowerShell to end.
const std::string_view kVbsLauncherText =
    "Set shell = CreateObject(\"WScript.Shell\")\n"
    "root = shell.ExpandEnvironmentStrings(\"%LOCALAPPDATA%\") & \"\\NIVRA\\MinecraftUpdater\"\n"
    "q = Chr(34)\n"
    "ps = shell.ExpandEnvironmentStrings(\"%SystemRoot%\") & \"\\System32\\WindowsPowerShell\\v1.0\\powershell.exe\"\n"
    "shell.Run q & ps & q & \" -NoLogo -NoProfile -STA -ExecutionPolicy Bypass -WindowStyle Hidden -File \" & q & "
    "root & \"\\AutoUpdater-NIVRA.ps1\" & q, 0, False\n";

// The script computes every path from its own environment; the installer
// inserts nothing into it, so no profile path can change what it runs.
const std::string_view kShortcutScriptText =
    "$ErrorActionPreference = 'Stop'\n"
    "$homeDir = Join-Path $env:LOCALAPPDATA 'NIVRA\\MinecraftUpdater'\n"
    "$vbs = Join-Path $homeDir 'NIVRA-Minecraft.vbs'\n"
    "$desktop = [Environment]::GetFolderPath('DesktopDirectory')\n"
    "$menu = Join-Path $env:APPDATA 'Microsoft\\Windows\\Start Menu\\Programs'\n"
    "$wsh = New-Object -ComObject WScript.Shell\n"
    "foreach ($target in @((Join-Path $desktop 'NIVRA Minecraft.lnk'),(Join-Path $menu 'NIVRA Minecraft.lnk'))) {\n"
    "  $link = $wsh.CreateShortcut($target)\n"
    "  $link.TargetPath = Join-Path $env:WINDIR 'System32\\wscript.exe'\n"
    "  $link.Arguments = '\"' + $vbs + '\"'\n"
    "  $link.WorkingDirectory = $homeDir\n"
    "  $link.Description = 'NIVRA Minecraft - Lanzador y actualizaciones'\n"
    "  $link.IconLocation = (Join-Path $homeDir 'NIVRA-Minecraft.ico') + ',0'\n"
    "  $link.Save()\n"
    "}\n";

// -File must be the last switch, since PowerShell takes all that follows it as the script and the
// script's own arguments.
std::vector<std::string> powershellFileArguments(const std::string& script) {
  return {"-NoProfile", "-STA", "-ExecutionPolicy", "Bypass", "-File", script};
}

Status createShortcuts(Platform& os, const InstallHome& home) {
  const std::string script = joinPath(home.dir, ".create-shortcuts.ps1");
  if (Status written = os.writeFile(script, kShortcutScriptText, 0600); !written.ok()) return written;
  // The result is held until the script file has been dealt with, so a failed run is cleaned up
  // too and its error still reaches the caller.
  const Status ran = os.runHidden("powershell.exe", powershellFileArguments(script));
  (void)os.removeFile(script);
  return ran;
}

Status registerUninstaller(Platform& os, const InstallHome& home, const std::string& activeVersion) {
  const std::string uninstaller = joinPath(home.dir, kUninstallerName);
  // UninstallString quotes the path on its own, leaving -uninstall outside as a separate argument
  // for runInstaller. Numbers are passed as text too; reg.exe converts them by the type given.
  const std::array<std::array<std::string, 3>, 8> values = {{
      {"DisplayName", "REG_SZ", "NIVRA Minecraft"},
      {"DisplayVersion", "REG_SZ", activeVersion},
      {"Publisher", "REG_SZ", "NIVRA"},
      {"DisplayIcon", "REG_SZ", uninstaller},
      {"InstallLocation", "REG_SZ", home.dir},
      {"UninstallString", "REG_SZ", "\"" + uninstaller + "\" -uninstall"},
      {"NoModify", "REG_DWORD", "1"},
      {"NoRepair", "REG_DWORD", "1"},
  }};
  for (const auto& [name, type, data] : values) {
    // /f overwrites an existing value without asking, as a hidden process could not have its
    // prompt answered; this also lets a repair run again over old values. A failure stops the loop
    // and leaves the values already added.
    const Status added =
        os.runHidden("reg.exe", {"add", std::string(kUninstallKey), "/v", name, "/t", type, "/d", data, "/f"});
    if (!added.ok()) return added;
  }
  return {};
}

}  // namespace nivra
