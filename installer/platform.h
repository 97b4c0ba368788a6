// The installer's only door to the operating system. The portable units talk
// to this interface; platform_windows.cpp and platform_linux.cpp implement it,
// and the tests hand the logic a fake that records calls and injects faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace nivra {

// Calendar time as people read it; months and days count from 1.
struct WallTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

enum class PathKind { file, directory, other };

// Message box flags and results, numbered as MessageBoxW numbers them.
inline constexpr unsigned kBoxError = 16;        // MB_OK | MB_ICONERROR
inline constexpr unsigned kBoxQuestion = 36;     // MB_YESNO | MB_ICONQUESTION
inline constexpr unsigned kBoxWarning = 48;      // MB_OK | MB_ICONWARNING
inline constexpr unsigned kBoxInformation = 64;  // MB_OK | MB_ICONINFORMATION
inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// An open file. close() reports what a lazy write may only report at the end;
// a handle that is destroyed unclosed is closed quietly.
class File {
public:
  virtual ~File() = default;
  // Zero bytes read means the end of the file.
  virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
  virtual Status write(std::string_view data) = 0;
  virtual Status close() = 0;
};

// Every failed operation reads "op path: system message" (a rename names both
// paths). Permission bits follow POSIX; on Windows only the owner-write bit
// matters, and its absence makes a new file read-only.
class Platform {
public:
  virtual ~Platform() = default;

  // Creates the folder and its missing parents; an existing folder is success.
  virtual Status makeDirs(const std::string& path, unsigned perm) = 0;
  // Creates or truncates, writes everything, closes.
  virtual Status writeFile(const std::string& path, std::string_view data, unsigned perm) = 0;
  virtual Result<std::string> readFile(const std::string& path) = 0;
  virtual Result<std::unique_ptr<File>> openRead(const std::string& path) = 0;
  // Write-only, created when missing, every write lands at the end.
  virtual Result<std::unique_ptr<File>> openAppend(const std::string& path, unsigned perm) = 0;
  // Read and write, created or truncated.
  virtual Result<std::unique_ptr<File>> createReadWrite(const std::string& path, unsigned perm) = 0;
  // A missing path is an error whose notFound() is true.
  virtual Result<PathKind> query(const std::string& path) = 0;
  // A missing file is an error whose notFound() is true.
  virtual Status removeFile(const std::string& path) = 0;
  // Removes a folder and everything below it; a missing path is success.
  virtual Status removeTree(const std::string& path) = 0;
  // Replaces an existing target file; fails when the target is a folder.
  virtual Status rename(const std::string& from, const std::string& to) = 0;

  // The button pressed; 0 when the box cannot be shown.
  virtual int message(const std::string& text, const std::string& caption, unsigned flags) = 0;
  // The variable's text; empty when it is unset.
  virtual std::string environment(const std::string& name) = 0;
  // The full path of the running executable.
  virtual Result<std::string> ownExecutable() = 0;
  // Runs program hidden and waits; a non-zero exit or a failed start is the
  // error "program: output: cause" (Windows programs quoted as
  // CommandLineToArgvW reads them back). A bare program name is looked up in
  // PATH with PATHEXT, never in the current folder.
  virtual Status runHidden(const std::string& program, const std::vector<std::string>& arguments) = 0;
  // Starts program hidden without waiting; only the start can fail.
  virtual Status startDetached(const std::string& program, const std::vector<std::string>& arguments) = 0;

  virtual WallTime localNow() = 0;
  virtual WallTime utcNow() = 0;
  virtual std::int64_t unixNanos() = 0;
};

// The real operating system of this build.
Platform& hostPlatform();

// Joins and normalises like a path library's join: repeated separators and
// "." parts go, ".." removes the part before it. Either separator is read;
// the host's is written.
std::string cleanJoin(std::initializer_list<std::string_view> parts);

// The host's path separator, so that the logic joins paths the way the
// platform it runs on expects.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

inline std::string joinPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != kPathSeparator) path += kPathSeparator;
  path += name;
  return path;
}

}  // namespace nivra
