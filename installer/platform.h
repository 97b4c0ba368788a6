// The installer's only door to the operating system. The portable units talk
// to this interface; platform_windows.cpp and platform_linux.cpp implement it,
// and the tests hand the logic a fake that records calls and injects faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "result.h"

namespace nivra {

// Calendar time as people read it; months and days count from 1.
struct WallTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

enum class PathKind { file, directory, other };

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

  virtual WallTime localNow() = 0;
  virtual WallTime utcNow() = 0;
  virtual std::int64_t unixNanos() = 0;
};

// The real operating system of this build.
Platform& hostPlatform();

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
