/* Windows only: what a player sees in a Wine session, for the window tests.
 *
 *   uiwalk [--ascii] [list [TITLE]]  every top-level window (those whose title
 *                                    contains TITLE) with its child windows, as JSON
 *                                    (a progress bar with its position)
 *   uiwalk [--ascii] procs           every process with its command line, as JSON
 *   uiwalk click HWND                posts BM_CLICK (a modal box it opens cannot block us)
 *   uiwalk settext HWND TEXT         sends WM_SETTEXT
 *   uiwalk close HWND                posts WM_CLOSE
 *   uiwalk size HWND WIDTH HEIGHT    asks a window for that outer size (queued: a busy
 *                                    window cannot block us)
 *   uiwalk sleep MS [ANY...]         waits; copied under another name it stands in
 *                                    for a process that must merely exist (java.exe)
 *
 * JSON goes out as UTF-8 through WriteFile, so no C runtime turns "\n" into
 * "\r\n". --ascii escapes everything past ASCII as \uXXXX, for readers that
 * decode a console's output with an OEM code page (PowerShell under Wine). */
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* A growing output buffer; running out of memory ends the program. */
typedef struct {
  char *data;
  size_t size;
  size_t capacity;
} Buffer;

static Buffer out;
static int asciiOnly;

static void put(const char *bytes, size_t n) {
  if (out.size + n > out.capacity) {
    size_t capacity = out.capacity ? out.capacity : 65536;
    while (out.size + n > capacity) capacity *= 2;
    char *grown = realloc(out.data, capacity);
    if (!grown) ExitProcess(3);
    out.data = grown;
    out.capacity = capacity;
  }
  memcpy(out.data + out.size, bytes, n);
  out.size += n;
}

static void puts_(const char *text) { put(text, strlen(text)); }

/* Numbers by hand: the C runtime's printf family differs between msvcrt
 * and mingw's own on 64-bit formats. */
static void putUnsigned(unsigned long long value) {
  char text[24];
  int at = sizeof text;
  do {
    text[--at] = (char)('0' + value % 10);
    value /= 10;
  } while (value);
  put(text + at, sizeof text - (size_t)at);
}

static void putSigned(long long value) {
  if (value < 0) {
    put("-", 1);
    putUnsigned(0ull - (unsigned long long)value);
  } else {
    putUnsigned((unsigned long long)value);
  }
}

static void putField(const char *name, unsigned long long value) {
  puts_(name);
  putUnsigned(value);
}

static void putHex4(unsigned value) {
  static const char digits[] = "0123456789abcdef";
  char text[6] = {'\\', 'u', digits[(value >> 12) & 15], digits[(value >> 8) & 15], digits[(value >> 4) & 15],
                  digits[value & 15]};
  put(text, sizeof text);
}

/* A JSON string from UTF-16: control characters, quote and backslash
 * escaped; the rest as UTF-8, or as \u escapes of the UTF-16 units. */
static void putJsonString(const wchar_t *text, int length) {
  put("\"", 1);
  int start = 0;
  for (int i = 0; i <= length; ++i) {
    wchar_t c = i < length ? text[i] : 0;
    int special = i < length && (c < 0x20 || c == L'"' || c == L'\\' || (asciiOnly && c > 0x7e));
    if (i < length && !special) continue;
    if (i > start) {
      int n = WideCharToMultiByte(CP_UTF8, 0, text + start, i - start, NULL, 0, NULL, NULL);
      if (n > 0) {
        char *bytes = malloc((size_t)n);
        if (!bytes) ExitProcess(3);
        WideCharToMultiByte(CP_UTF8, 0, text + start, i - start, bytes, n, NULL, NULL);
        put(bytes, (size_t)n);
        free(bytes);
      }
    }
    if (i == length) break;
    switch (c) {
      case L'"': puts_("\\\""); break;
      case L'\\': puts_("\\\\"); break;
      case L'\n': puts_("\\n"); break;
      case L'\r': puts_("\\r"); break;
      case L'\t': puts_("\\t"); break;
      default: putHex4(c);
    }
    start = i + 1;
  }
  put("\"", 1);
}

static void putJsonText(const wchar_t *text) { putJsonString(text, (int)wcslen(text)); }

static void flush(void) {
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  size_t done = 0;
  while (done < out.size) {
    DWORD written = 0;
    DWORD chunk = out.size - done > 1u << 20 ? 1u << 20 : (DWORD)(out.size - done);
    if (!WriteFile(handle, out.data + done, chunk, &written, NULL) || written == 0) ExitProcess(4);
    done += written;
  }
  out.size = 0;
}

/* A window's text through WM_GETTEXT, which an edit box of another process
 * answers with its content (GetWindowText would give its caption only). A
 * window whose thread is busy gets a timeout, and then the caption. */
static wchar_t *windowText(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 1500, &length)) length = 1024;
  if (length > 1 << 20) length = 1 << 20;
  wchar_t *text = calloc(length + 2, sizeof(wchar_t));
  if (!text) ExitProcess(3);
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, length + 1, (LPARAM)text, SMTO_ABORTIFHUNG, 1500, &copied)) {
    GetWindowTextW(window, text, (int)length + 1);
  }
  text[length + 1] = 0;
  return text;
}

static void putRect(HWND window) {
  RECT r = {0, 0, 0, 0};
  GetWindowRect(window, &r);
  puts_("\"x\":");
  putSigned(r.left);
  puts_(",\"y\":");
  putSigned(r.top);
  puts_(",\"width\":");
  putSigned((long long)r.right - r.left);
  puts_(",\"height\":");
  putSigned((long long)r.bottom - r.top);
}

static void putCommon(HWND window) {
  wchar_t className[256] = L"";
  GetClassNameW(window, className, 256);
  wchar_t *text = windowText(window);
  putField("{\"handle\":", (ULONG_PTR)window);
  puts_(",\"class\":");
  putJsonText(className);
  puts_(",\"text\":");
  putJsonText(text);
  free(text);
  /* A progress bar has no text: its position is what a player reads. */
  DWORD_PTR position = 0;
  if (wcsstr(className, L"msctls_progress32") &&
      SendMessageTimeoutW(window, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 1500, &position)) {
    putField(",\"position\":", position);
  }
  puts_(IsWindowEnabled(window) ? ",\"enabled\":true" : ",\"enabled\":false");
  puts_(IsWindowVisible(window) ? ",\"visible\":true," : ",\"visible\":false,");
  putRect(window);
}

static void putChildren(HWND parent) {
  puts_(",\"children\":[");
  int first = 1;
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (!first) put(",", 1);
    first = 0;
    putCommon(child);
    puts_(",\"id\":");
    putSigned(GetDlgCtrlID(child));
    putChildren(child);
    put("}", 1);
  }
  put("]", 1);
}

typedef struct {
  const wchar_t *title;
  int first;
} ListContext;

static BOOL CALLBACK listTopLevel(HWND window, LPARAM parameter) {
  ListContext *context = (ListContext *)parameter;
  if (context->title) {
    wchar_t *text = windowText(window);
    int match = wcsstr(text, context->title) != NULL;
    free(text);
    if (!match) return TRUE;
  }
  if (!context->first) put(",", 1);
  context->first = 0;
  putCommon(window);
  DWORD processId = 0;
  DWORD threadId = GetWindowThreadProcessId(window, &processId);
  putField(",\"processId\":", processId);
  putField(",\"owner\":", (ULONG_PTR)GetWindow(window, GW_OWNER));
  /* The X window that Wine's X11 driver made for it: what xdotool addresses. */
  putField(",\"xWindow\":", (ULONG_PTR)GetPropW(window, L"__wine_x11_whole_window"));
  GUITHREADINFO info;
  memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  HWND focus = GetGUIThreadInfo(threadId, &info) ? info.hwndFocus : NULL;
  putField(",\"focus\":", (ULONG_PTR)focus);
  putChildren(window);
  put("}", 1);
  return TRUE;
}

static int list(const wchar_t *title) {
  ListContext context = {title, 1};
  puts_("{\"windows\":[");
  EnumWindows(listTopLevel, (LPARAM)&context);
  puts_("]}\n");
  flush();
  return 0;
}

/* The command line from the process's own parameter block, read across. */
static wchar_t *commandLine(DWORD processId) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
  if (!process) return NULL;
  wchar_t *line = NULL;
  PROCESS_BASIC_INFORMATION basic;
  ULONG got = 0;
  PEB peb;
  RTL_USER_PROCESS_PARAMETERS parameters;
  SIZE_T read = 0;
  if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, &got) == 0 &&
      basic.PebBaseAddress && ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, &read) &&
      peb.ProcessParameters &&
      ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, &read) &&
      parameters.CommandLine.Buffer && parameters.CommandLine.Length < 65535) {
    size_t units = parameters.CommandLine.Length / sizeof(wchar_t);
    line = calloc(units + 1, sizeof(wchar_t));
    if (!line) ExitProcess(3);
    if (!ReadProcessMemory(process, parameters.CommandLine.Buffer, line, units * sizeof(wchar_t), &read)) {
      free(line);
      line = NULL;
    }
  }
  CloseHandle(process);
  return line;
}

static int procs(void) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 1;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  puts_("{\"processes\":[");
  int first = 1;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (!first) put(",", 1);
    first = 0;
    putField("{\"processId\":", entry.th32ProcessID);
    putField(",\"parentProcessId\":", entry.th32ParentProcessID);
    puts_(",\"name\":");
    putJsonText(entry.szExeFile);
    puts_(",\"commandLine\":");
    wchar_t *line = commandLine(entry.th32ProcessID);
    if (line) {
      putJsonText(line);
      free(line);
    } else {
      puts_("null");
    }
    put("}", 1);
  }
  CloseHandle(snapshot);
  puts_("]}\n");
  flush();
  return 0;
}

static HWND parseHandle(const wchar_t *text) {
  wchar_t *end = NULL;
  unsigned long long value = wcstoull(text, &end, 0);
  return end && *end == 0 && value ? (HWND)(ULONG_PTR)value : NULL;
}

static int usage(void) {
  static const char text[] =
      "uiwalk [--ascii] [list [TITLE]] | [--ascii] procs | click HWND | settext HWND TEXT | close HWND | size HWND WIDTH HEIGHT |"
      " sleep MS\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, sizeof text - 1, &written, NULL);
  return 2;
}

int wmain(int argc, wchar_t **argv) {
  int at = 1;
  if (at < argc && wcscmp(argv[at], L"--ascii") == 0) {
    asciiOnly = 1;
    ++at;
  }
  const wchar_t *verb = at < argc ? argv[at++] : L"list";
  int rest = argc - at;
  if (wcscmp(verb, L"list") == 0 && rest <= 1) return list(rest == 1 ? argv[at] : NULL);
  if (wcscmp(verb, L"procs") == 0 && rest == 0) return procs();
  if (wcscmp(verb, L"sleep") == 0 && rest >= 1) {
    Sleep((DWORD)wcstoul(argv[at], NULL, 10));
    return 0;
  }
  HWND window = rest >= 1 ? parseHandle(argv[at]) : NULL;
  if (!window) return usage();
  if (!IsWindow(window)) return 1;
  if (wcscmp(verb, L"click") == 0 && rest == 1) return PostMessageW(window, BM_CLICK, 0, 0) ? 0 : 1;
  if (wcscmp(verb, L"close") == 0 && rest == 1) return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
  if (wcscmp(verb, L"size") == 0 && rest == 3) {
    int width = (int)wcstol(argv[at + 1], NULL, 10), height = (int)wcstol(argv[at + 2], NULL, 10);
    return SetWindowPos(window, NULL, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS) ? 0 : 1;
  }
  if (wcscmp(verb, L"settext") == 0 && rest == 2) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(window, WM_SETTEXT, 0, (LPARAM)argv[at + 1], SMTO_ABORTIFHUNG, 5000, &result) ? 0 : 1;
  }
  return usage();
}
