// Windows only: the file and clock operations through the wide-character
// Win32 API. Texts are UTF-8 everywhere else and become UTF-16 only here.
#include <windows.h>

#include "platform.h"
#include "process_text.h"

namespace nivra {
namespace {

// Implements the Platform interface on Win32: files, folders, clocks, message boxes and hidden
// child processes. Paths and texts arrive as UTF-8, pass through widen on the way into the
// wide-character calls and through narrow on the way back. Failures become Status or Result
// values, with systemMessage supplying the wording for a GetLastError code, which has to be read
// before another call replaces it. Open files are HandleFile objects that own their handle, and
// readFile and writeFile are built on them. Both runHidden and startDetached go through
// startHidden, and differ in whether they capture output and wait.
std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// The first conversion only measures and the second fills a buffer of that size. The length is
// explicit, so text needs no terminator and none is counted in the result.
std::string narrow(const wchar_t* text, std::size_t size) {
  if (size == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

// Gives the system's wording for a code, or "Win32 error 5" style text when there is none for it.
std::string systemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence the
  // cast; LocalFree must release it. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
  // arguments are supplied for them.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n == 0 || buffer == nullptr) return "Win32 error " + std::to_string(code);
  // System messages end in a line break, which would split the single-line error texts built from
  // them.
  std::size_t size = n;
  while (size > 0 && (buffer[size - 1] == L'\r' || buffer[size - 1] == L'\n' || buffer[size - 1] == L' ')) --size;
  std::string message = narrow(buffer, size);
  LocalFree(buffer);
  return message;
}

Error systemError(std::string_view op, const std::string& path, DWORD code) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += systemMessage(code);
  // Windows reports a missing file and a missing parent folder with different codes; both become
  // notFound.
  const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  return Error(std::move(text), missing ? Error::Kind::notFound : Error::Kind::failure);
}

// Only the owner's write bit carries over: 0644 & 0200 is nonzero and gives a normal file, while
// 0444 gives a read-only one.
DWORD attributesFor(unsigned perm) {
  return (perm & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Owns one handle. INVALID_HANDLE_VALUE marks it as already closed, so the destructor does nothing
// after close().
class HandleFile final : public File {
public:
  HandleFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~HandleFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  Result<std::size_t> read(char* buffer, std::size_t size) override {
    DWORD got = 0;
    // ReadFile takes a 32-bit count while size may be 64 bits wide. Capping at 0x40000000 (1 GiB)
    // avoids a truncating cast; the caller just sees a shorter read. A result of 0 means end of
    // file.
    const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!ReadFile(handle_, buffer, want, &got, nullptr)) return systemError("read", path_, GetLastError());
    return static_cast<std::size_t>(got);
  }

  Status write(std::string_view data) override {
    // Each pass writes at most 1 GiB and drops what was accepted, so 2.5 GiB takes at least three
    // passes.
    while (!data.empty()) {
      DWORD put = 0;
      const DWORD want = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
      if (!WriteFile(handle_, data.data(), want, &put, nullptr)) return systemError("write", path_, GetLastError());
      data.remove_prefix(put);
    }
    return {};
  }

  Status close() override {
    const HANDLE handle = handle_;
    // Forgotten before closing, so a failed close is not repeated by the destructor.
    handle_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(handle)) return systemError("close", path_, GetLastError());
    return {};
  }

private:
  HANDLE handle_;
  std::string path_;
};

// All three share modes are granted, so others can read, write, rename or delete the file while it
// is open here. The attributes matter only when the call creates or overwrites the file, not when
// it opens an existing one.
Result<std::unique_ptr<File>> openHandle(const std::string& path, DWORD access, DWORD disposition, DWORD attributes) {
  const HANDLE handle = CreateFileW(widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, disposition, attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return systemError("open", path, GetLastError());
  return std::unique_ptr<File>(std::make_unique<HandleFile>(handle, path));
}

// DeleteFileW refuses a read-only file with ERROR_ACCESS_DENIED, so that one case is retried with
// the attribute cleared. On false, GetLastError holds the reason, which removeTreeAt relies on.
bool deleteFileClearingReadOnly(const std::wstring& path) {
  if (DeleteFileW(path.c_str())) return true;
  if (GetLastError() != ERROR_ACCESS_DENIED) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
    // GetFileAttributesW may have changed the last error, so the original refusal is put back for
    // the caller.
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // Only the read-only bit is removed; the other attributes stay as they were.
  SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  return DeleteFileW(path.c_str()) != 0;
}

// Deletes depth first, because RemoveDirectoryW accepts only an empty folder. A path that is
// already missing counts as success, and the first real error ends the walk with the rest left in
// place.
Status removeTreeAt(const std::string& path) {
  const std::wstring wide = widen(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return systemError("stat", path, code);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    if (!deleteFileClearingReadOnly(wide) && GetLastError() != ERROR_FILE_NOT_FOUND) {
      return systemError("remove", path, GetLastError());
    }
    return {};
  }
  // A junction or folder link is removed itself, never followed.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((wide + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_FILE_NOT_FOUND) return systemError("open", path, GetLastError());
    } else {
      Status result;
      do {
        const std::wstring name = found.cFileName;
        // In a do-while loop, continue jumps to the condition, so the search still advances past
        // these two entries. Following them would recurse without end or leave the tree.
        if (name == L"." || name == L"..") continue;
        result = removeTreeAt(joinPath(path, narrow(name.data(), name.size())));
      } while (result.ok() && FindNextFileW(search, &found));
      // Read before FindClose can replace it. It is meaningful only when the loop ended because
      // FindNextFileW returned false; ERROR_NO_MORE_FILES is then the normal end.
      const DWORD code = GetLastError();
      FindClose(search);
      if (!result.ok()) return result;
      if (code != ERROR_NO_MORE_FILES) return systemError("read", path, code);
    }
  }
  if (!RemoveDirectoryW(wide.c_str())) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return systemError("remove", path, code);
  }
  return {};
}

// SYSTEMTIME already holds the full year and months from 1, so nothing is adjusted; weekday and
// milliseconds are dropped.
WallTime fromSystemTime(const SYSTEMTIME& t) {
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

// A handle closed on every way out.
class ScopedHandle {
public:
  explicit ScopedHandle(HANDLE handle = nullptr) : handle_(handle) {}
  // Copying is ruled out because two owners would close the same handle twice.
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { reset(); }
  HANDLE get() const { return handle_; }
  void reset(HANDLE handle = nullptr) {
    // Both empty values are checked because the API uses both: CreateFileW fails with
    // INVALID_HANDLE_VALUE, while an unset handle here is null.
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = handle;
  }

private:
  HANDLE handle_;
};

// The first call returns the size with the terminator, the second the length without it. A
// four-character value gives 5, then 4, and the resize drops the extra NUL. Unset and empty
// variables both come back as "".
std::string variable(const std::string& name) {
  const std::wstring wide = widen(name);
  DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0) return "";
  std::wstring value(size, L'\0');
  size = GetEnvironmentVariableW(wide.c_str(), value.data(), size);
  value.resize(size);
  return narrow(value.data(), value.size());
}

// Used as the candidate test of findProgram: anything that exists and is not a folder qualifies,
// and the extension tells programs apart.
bool isFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Starts program hidden; with output set, stdout and stderr go to one pipe
// whose read end is returned there.
Result<PROCESS_INFORMATION> startHidden(const std::string& program, const std::vector<std::string>& arguments,
                                        ScopedHandle* output) {
  const auto path = findProgram(program, {variable("PATH"), variable("PATHEXT"), ';', isFile});
  if (!path) return runFailure(program, "", "no se encontro el programa en PATH");

  // TRUE makes the handles created with this structure inheritable, which the child needs to use
  // them as its standard streams.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ScopedHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr));
  // Stays empty without capture. Otherwise it closes the parent's write end when this function
  // returns; while that copy remained open, the reader in runHidden would not see the end of the
  // pipe.
  ScopedHandle writeEnd;
  if (output != nullptr) {
    HANDLE readHandle = nullptr, writeHandle = nullptr;
    if (!CreatePipe(&readHandle, &writeHandle, &inherit, 0)) return runFailure(program, "", systemMessage(GetLastError()));
    output->reset(readHandle);
    writeEnd.reset(writeHandle);
    // CreatePipe made both ends inheritable; the read end belongs to the parent alone, so the
    // child must not receive it.
    SetHandleInformation(readHandle, HANDLE_FLAG_INHERIT, 0);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = nul.get();
  // Both output streams share one handle, so captured text keeps the order in which the child
  // wrote it.
  startup.hStdOutput = output != nullptr ? writeEnd.get() : nul.get();
  startup.hStdError = startup.hStdOutput;
  // CreateProcessW may modify the command line in place, so it needs this writable buffer.
  std::wstring line = widen(commandLine(program, arguments));
  PROCESS_INFORMATION process{};
  // Passing the resolved path separately stops Windows from searching for the program by its own
  // rules. The returned process and thread handles belong to the caller.
  if (!CreateProcessW(widen(*path).c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                      nullptr, nullptr, &startup, &process)) {
    return runFailure(program, "", systemMessage(GetLastError()));
  }
  return process;
}

class WindowsPlatform final : public Platform {
public:
  int message(const std::string& text, const std::string& caption, unsigned flags) override {
    // Looked up at the call, so the executable imports nothing from user32.
    using MessageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    // 0 is the answer when no box could be shown; it is also what yesNoAnswer gives when there is
    // no input.
    if (user32 == nullptr) return 0;
    auto box = reinterpret_cast<MessageBoxFn>(reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")));
    if (box == nullptr) return 0;
    const std::wstring wideText = widen(text), wideCaption = widen(caption);
    // A text with a NUL in it cannot travel as a C string.
    const wchar_t* textArg = text.find('\0') == std::string::npos ? wideText.c_str() : nullptr;
    const wchar_t* captionArg = caption.find('\0') == std::string::npos ? wideCaption.c_str() : nullptr;
    return box(nullptr, textArg, captionArg, flags | MB_SETFOREGROUND);
  }

  std::string environment(const std::string& name) override { return variable(name); }

  Result<std::string> ownExecutable() override {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (n == 0) return systemError("GetModuleFileName", "", GetLastError());
      // A return value equal to the buffer size means the path was cut off, so the buffer doubles,
      // 260 to 520 to 1040, until it fits with its terminator.
      if (n < path.size()) {
        path.resize(n);
        return narrow(path.data(), path.size());
      }
      path.resize(path.size() * 2);
    }
  }

  Status runHidden(const std::string& program, const std::vector<std::string>& arguments) override {
    ScopedHandle output;
    auto started = startHidden(program, arguments, &output);
    if (!started.ok()) return started.error();
    ScopedHandle process(started.value().hProcess);
    ScopedHandle thread(started.value().hThread);
    // Output is read to the end before waiting, since a child blocked on a full pipe would not
    // exit. ReadFile fails once the last write end is closed, and that ends the loop.
    std::string captured;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(output.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) captured.append(buffer, got);
    WaitForSingleObject(process.get(), INFINITE);
    // Starts at 1 so that an unreadable exit code counts as failure.
    DWORD code = 1;
    GetExitCodeProcess(process.get(), &code);
    if (code == 0) return {};
    return runFailure(program, captured, "exit status " + std::to_string(code));
  }

  Status startDetached(const std::string& program, const std::vector<std::string>& arguments) override {
    auto started = startHidden(program, arguments, nullptr);
    if (!started.ok()) return started.error();
    // Closing the handles gives up the parent's references and does not stop the running program.
    CloseHandle(started.value().hThread);
    CloseHandle(started.value().hProcess);
    return {};
  }

  Status makeDirs(const std::string& path, unsigned) override {
    const std::wstring wide = widen(path);
    // Skip the parts that cannot be created: a drive ("C:") and the server
    // and share of a UNC path.
    std::size_t start = 0;
    if (wide.size() >= 2 && wide[1] == L':') {
      start = 2;
    } else if (wide.size() >= 2 && isSeparator(wide[0]) && isSeparator(wide[1])) {
      // Steps over server and share: in "\\srv\share\x" the separator after "srv" makes parts 1
      // and the one after "share" makes it 2, where start stays. The first folder created is then
      // "\\srv\share\x".
      int parts = 0;
      start = 2;
      while (start < wide.size() && parts < 2) {
        if (isSeparator(wide[start])) ++parts;
        if (parts < 2) ++start;
      }
    }
    // Beginning one past start skips the separator there, so "C:\a\b" creates "C:\a" and then
    // "C:\a\b".
    for (std::size_t i = start + 1; i <= wide.size(); ++i) {
      if (i < wide.size() && !isSeparator(wide[i])) continue;
      const std::wstring prefix = wide.substr(0, i);
      if (!CreateDirectoryW(prefix.c_str(), nullptr)) {
        const DWORD code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS) return systemError("mkdir", narrow(prefix.data(), prefix.size()), code);
      }
    }
    // ERROR_ALREADY_EXISTS was accepted above and is also reported for a plain file, so the last
    // level is checked here.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return systemError("mkdir", path, GetLastError());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return systemError("mkdir", path, ERROR_DIRECTORY);
    return {};
  }

  Status writeFile(const std::string& path, std::string_view data, unsigned perm) override {
    auto file = openHandle(path, GENERIC_WRITE, CREATE_ALWAYS, attributesFor(perm));
    if (!file.ok()) return file.error();
    // On a failed write the unique_ptr closes the file. On success close() is called explicitly,
    // because the destructor would swallow its error.
    if (Status written = file.value()->write(data); !written.ok()) return written;
    return file.value()->close();
  }

  Result<std::string> readFile(const std::string& path) override {
    auto opened = openHandle(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (!opened.ok()) return opened.error();
    File& file = *opened.value();
    std::string data;
    char buffer[65536];
    for (;;) {
      auto n = file.read(buffer, sizeof buffer);
      if (!n.ok()) return n.error();
      if (n.value() == 0) break;
      data.append(buffer, n.value());
    }
    return data;
  }

  Result<std::unique_ptr<File>> openRead(const std::string& path) override {
    return openHandle(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  }

  Result<std::unique_ptr<File>> openAppend(const std::string& path, unsigned perm) override {
    // FILE_APPEND_DATA without FILE_WRITE_DATA makes every write land at the end.
    return openHandle(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, attributesFor(perm));
  }

  Result<std::unique_ptr<File>> createReadWrite(const std::string& path, unsigned perm) override {
    return openHandle(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, attributesFor(perm));
  }

  // Only the folder bit is examined, so everything else that exists is reported as a file.
  Result<PathKind> query(const std::string& path) override {
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return systemError("stat", path, GetLastError());
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::directory : PathKind::file;
  }

  // Unlike removeTree, this neither clears a read-only attribute nor accepts a missing file.
  Status removeFile(const std::string& path) override {
    if (!DeleteFileW(widen(path).c_str())) return systemError("remove", path, GetLastError());
    return {};
  }

  Status removeTree(const std::string& path) override { return removeTreeAt(path); }

  Status rename(const std::string& from, const std::string& to) override {
    // MOVEFILE_REPLACE_EXISTING replaces a file and refuses a folder.
    if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
      return systemError("rename", from + " " + to, GetLastError());
    }
    return {};
  }

  WallTime localNow() override {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return fromSystemTime(t);
  }

  WallTime utcNow() override {
    SYSTEMTIME t;
    GetSystemTime(&t);
    return fromSystemTime(t);
  }

  std::int64_t unixNanos() override {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    // FILETIME splits a 64-bit count of 100 ns ticks into two halves. The high one is widened
    // before the shift, since shifting a 32-bit value by 32 is undefined.
    const std::int64_t ticks = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    constexpr std::int64_t kUnixEpochTicks = 116444736000000000;  // 1601 to 1970 in 100 ns
    // The epoch is subtracted before scaling, because the count since 1601 times 100 would
    // overflow 64 bits.
    return (ticks - kUnixEpochTicks) * 100;
  }
};

}  // namespace

// Created on the first call and shared by all callers. The Linux file defines the same function,
// so a program links one of the two.
Platform& hostPlatform() {
  static WindowsPlatform platform;
  return platform;
}

}  // namespace nivra
