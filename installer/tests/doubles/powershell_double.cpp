// Windows only: a test double named powershell.exe for the Wine tests. It
// appends to the file named by NIVRA_DOUBLE_LOG its command line and the
// arguments CommandLineToArgvW reads from it (one "arg" line each, UTF-8),
// keeps a copy of a -File script beside that log, and exits with 0.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? static_cast<std::size_t>(size - 1) : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring variable(const wchar_t* name) {
  wchar_t buffer[4096];
  const DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
  return n > 0 && n < 4096 ? std::wstring(buffer, n) : std::wstring();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::wstring logPath = variable(L"NIVRA_DOUBLE_LOG");
  if (logPath.empty()) return 0;
  const wchar_t* line = GetCommandLineW();
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(line, &count);
  std::string record = "line " + utf8(line) + "\n";
  std::wstring script;
  for (int i = 1; i < count; ++i) {
    record += "arg " + utf8(argv[i]) + "\n";
    if (std::wstring(argv[i]) == L"-File" && i + 1 < count) script = argv[i + 1];
  }
  record += "end\n";
  HANDLE log = CreateFileW(logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(log, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(log);
  }
  if (!script.empty()) {
    const std::wstring copy = logPath + L"." + std::to_wstring(GetTickCount64()) + L".ps1.copy";
    CopyFileW(script.c_str(), copy.c_str(), FALSE);
  }
  LocalFree(argv);
  return 0;
}
