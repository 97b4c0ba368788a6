// Windows only: the GUI-subsystem entry of NIVRA-Minecraft-Setup.exe.
#include <windows.h>

#include <cstdlib>

#include "entry.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::vector<std::string> arguments;
  for (int i = 1; i < __argc; ++i) {
    const wchar_t* argument = __wargv[i];
    // A length of -1 makes the size count the closing zero: "-uninstall" gives 11, and the string
    // holds 10. A failed conversion adds an empty string, so later arguments keep their positions.
    const int size = WideCharToMultiByte(CP_UTF8, 0, argument, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(size > 0 ? static_cast<std::size_t>(size - 1) : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, argument, -1, utf8.data(), size, nullptr, nullptr);
    arguments.push_back(std::move(utf8));
  }
  nivra::runInstaller(nivra::hostPlatform(), arguments);
  return 0;
}
