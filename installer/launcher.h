// The launcher files that start the bootstrap without a console, the two
// shortcuts, and the entry in the per-user list of installed programs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fileops.h"
#include "platform.h"

namespace nivra {

extern const std::string_view kCmdLauncherText;    // NIVRA-Minecraft.cmd, 165 bytes
extern const std::string_view kVbsLauncherText;    // NIVRA-Minecraft.vbs, 395 bytes
extern const std::string_view kShortcutScriptText; // .create-shortcuts.ps1, 764 bytes

inline constexpr std::string_view kUninstallKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NIVRAMinecraftUpdater";
inline constexpr std::string_view kUninstallerName = "Desinstalar-NIVRA-Minecraft.exe";

// The switches every Windows PowerShell run of the installer starts with.
std::vector<std::string> powershellFileArguments(const std::string& script);

Status createShortcuts(Platform& os, const InstallHome& home);
Status registerUninstaller(Platform& os, const InstallHome& home, const std::string& activeVersion);

}  // namespace nivra
