/* Windows only: a stand-in named java.exe for the journey under Wine, placed
 * where the launcher keeps its Java runtime. Run as the set-up wizard runs
 * Fabric's installer ("-jar INSTALLER client -dir DIR -mcversion M -loader L
 * -noprofile"), it does what that installer leaves for the wizard to find:
 * DIR\versions\fabric-loader-L-M\fabric-loader-L-M.json. It appends its
 * command line to DIR\java-double.log and fails with 3 when the installer
 * JAR is missing or an argument is. A real Java cannot be waited for from a
 * Windows program under Wine 8, and no Fabric installer is at hand offline. */
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <wchar.h>

static const wchar_t *after(int count, wchar_t **argv, const wchar_t *name) {
  for (int i = 1; i + 1 < count; ++i)
    if (wcscmp(argv[i], name) == 0) return argv[i + 1];
  return NULL;
}

static void append(const wchar_t *path, const char *text) {
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text, (DWORD)strlen(text), &written, NULL);
  CloseHandle(file);
}

int wmain(void) {
  int count = 0;
  wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &count);
  const wchar_t *jar = after(count, argv, L"-jar");
  const wchar_t *dir = after(count, argv, L"-dir");
  const wchar_t *mc = after(count, argv, L"-mcversion");
  const wchar_t *loader = after(count, argv, L"-loader");
  if (!jar || !dir || !mc || !loader) return 3;
  wchar_t path[4096];
  char line[8192];
  swprintf(path, 4096, L"%ls\\java-double.log", dir);
  WideCharToMultiByte(CP_UTF8, 0, GetCommandLineW(), -1, line, sizeof line - 2, NULL, NULL);
  strcat(line, "\n");
  append(path, line);
  if (GetFileAttributesW(jar) == INVALID_FILE_ATTRIBUTES) return 3;
  wchar_t id[512];
  swprintf(id, 512, L"fabric-loader-%ls-%ls", loader, mc);
  swprintf(path, 4096, L"%ls\\versions", dir);
  CreateDirectoryW(path, NULL);
  swprintf(path, 4096, L"%ls\\versions\\%ls", dir, id);
  CreateDirectoryW(path, NULL);
  swprintf(path, 4096, L"%ls\\versions\\%ls\\%ls.json", dir, id, id);
  char json[1024], idText[512], mcText[128];
  WideCharToMultiByte(CP_UTF8, 0, id, -1, idText, sizeof idText, NULL, NULL);
  WideCharToMultiByte(CP_UTF8, 0, mc, -1, mcText, sizeof mcText, NULL, NULL);
  snprintf(json, sizeof json, "{\"id\":\"%s\",\"inheritsFrom\":\"%s\",\"type\":\"release\"}\n", idText, mcText);
  DeleteFileW(path);
  append(path, json);
  return 0;
}
