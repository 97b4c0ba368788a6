// The uninstall mode: shortcuts, uninstall entry and the install home's own
// files go; the logs, the application's data and everything of the game stay.
#pragma once

#include <string>
#include <string_view>

#include "fileops.h"
#include "platform.h"

namespace nivra {

extern const std::string_view kRemoveShortcutsScriptText;  // .delete-shortcuts.ps1, 312 bytes

// "Start-Sleep ...; Remove-Item -LiteralPath '<path>' ..." with every
// apostrophe of the path doubled.
std::string selfDeleteCommand(const std::string& uninstallerPath);

void removeShortcuts(Platform& os, const InstallHome& home);
void uninstall(Platform& os, const InstallHome& home);

}  // namespace nivra
