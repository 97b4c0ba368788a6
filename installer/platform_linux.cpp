// Linux stand-ins for the Windows operations: only POSIX calls live here, so
// that the whole installer builds, runs and is tested on a developer's machine.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform.h"
#include "process_text.h"

// Implements the Platform interface with POSIX calls: files, folders, clocks, console prompts and
// child processes. Callers reach the single LinuxPlatform through hostPlatform() and get failures
// back as Status or Result values whose text comes from systemError or runFailure. Opened files
// are handed out as PosixFile objects that own their descriptor. Programs are located by lookUp
// and started by spawn; runHidden then collects output and waits, while startDetached returns at
// once. The descriptors opened here are close-on-exec, so a started program does not inherit them
// beyond the streams spawn sets up.
extern char** environ;

namespace nivra {
namespace {

// ENOENT alone becomes notFound, which lets callers tell a missing path from other failures. The
// code is a parameter because errno may change before the text is built.
Error systemError(std::string_view op, const std::string& path, int code) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += strerror(code);
  return Error(std::move(text), code == ENOENT ? Error::Kind::notFound : Error::Kind::failure);
}

// write() may accept only part of the data, so the view shrinks until nothing is left: of 10
// bytes, a first call taking 4 leaves 6 for the next. Empty data succeeds without a system call.
Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemError("write", path, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Owns one descriptor; fd_ is -1 once close() has run, which tells the destructor to leave it
// alone.
class PosixFile final : public File {
public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Returns what a single successful read delivers, which can be less than size; 0 means end of
  // file. Only an interrupting signal causes a retry.
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return systemError("read", path_, errno);
    }
  }

  Status write(std::string_view data) override { return writeAll(fd_, data, path_); }

  Status close() override {
    const int fd = fd_;
    // Cleared before the result is known, so the destructor does not close the same number again
    // even when this close fails; by then the number could belong to another file.
    fd_ = -1;
    if (::close(fd) != 0) return systemError("close", path_, errno);
    return {};
  }

private:
  int fd_;
  std::string path_;
};

// O_CLOEXEC keeps the descriptor out of programs started by spawn. perm matters only when flags
// contain O_CREAT, and the process umask still reduces it.
Result<std::unique_ptr<File>> openFile(std::string_view op, const std::string& path, int flags, unsigned perm) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(perm));
  if (fd < 0) return systemError(op, path, errno);
  return std::unique_ptr<File>(std::make_unique<PosixFile>(fd, path));
}

// struct tm counts years from 1900 and months from 0, so tm_year 100 with tm_mon 0 becomes year
// 2000, month 1.
WallTime fromTm(const struct tm& t) {
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

// Deletes depth first, since rmdir accepts only an empty folder. A path that is already gone
// counts as success, here and at each later step, so a repeated or concurrent removal does not
// fail. The first real error stops the walk and leaves the rest in place.
Status removeTreeAt(const std::string& path) {
  struct stat st;
  // lstat looks at a symbolic link itself, so a link to a folder is unlinked below and its target
  // stays untouched.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return systemError("stat", path, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return systemError("remove", path, errno);
    return {};
  }
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return systemError("open", path, errno);
  Status result;
  while (result.ok()) {
    // readdir returns null both at the end and on error; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) result = systemError("read", path, errno);
      break;
    }
    const std::string_view name = entry->d_name;
    // Following "." would recurse into the same folder without end, and ".." would climb out of
    // the tree.
    if (name == "." || name == "..") continue;
    result = removeTreeAt(joinPath(path, name));
  }
  ::closedir(dir);
  if (!result.ok()) return result;
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return systemError("remove", path, errno);
  return {};
}

// The regular-file test is needed because folders also pass X_OK, where it means permission to
// enter. stat follows links, so a link to a program qualifies.
bool isExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string variable(const char* name) {
  const char* value = ::getenv(name);
  return value == nullptr ? "" : value;
}

// PATHEXT is passed on too, but when it is unset findProgram tries just the bare name.
std::optional<std::string> lookUp(const std::string& program) {
  return findProgram(program, {variable("PATH"), variable("PATHEXT"), ':', isExecutableFile});
}

// Starts program with stdin from /dev/null and stdout and stderr to outFd
// (or /dev/null when outFd is -1).
Result<pid_t> spawn(const std::string& path, const std::string& program, const std::vector<std::string>& arguments,
                    int outFd, int closeFd, bool newSession) {
  // The file actions run in the child in the order added. outFd must therefore be copied to 1 and
  // 2 before it is closed, and those copies stay open across the exec although the original is
  // close-on-exec.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, outFd, 2);
    posix_spawn_file_actions_addclose(&actions, outFd);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (closeFd >= 0) posix_spawn_file_actions_addclose(&actions, closeFd);
  // A new session takes the child away from the installer's controlling terminal.
  if (newSession) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  // argv only borrows the characters of program and arguments, so both must stay alive until
  // posix_spawn returns. The first entry is the name as the caller gave it, not the resolved path.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns its error code directly, so errno is not consulted.
  const int code = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (code != 0) return runFailure(program, "", strerror(code));
  return pid;
}

class LinuxPlatform final : public Platform {
public:
  // The stand-in box is a developer's console: caption and text on stderr, a
  // Yes/No answered by one typed line.
  int message(const std::string& text, const std::string& caption, unsigned flags) override {
    std::fprintf(stderr, "[%s]\n%s\n", caption.c_str(), text.c_str());
    if ((flags & 0x0f) != 4) return kIdOk;  // only MB_YESNO asks
    std::fputs("(s/n) ", stderr);
    std::fflush(stderr);
    std::string line;
    // An int, so that EOF stays distinct from every byte value.
    int c;
    // Separates end of input from an empty line: no byte at all gives nullopt and the answer 0,
    // while a bare Enter gives "" and counts as No.
    bool any = false;
    while ((c = std::fgetc(stdin)) != EOF) {
      any = true;
      if (c == '\n') break;
      line += static_cast<char>(c);
    }
    return yesNoAnswer(any ? std::optional<std::string>(line) : std::nullopt);
  }

  std::string environment(const std::string& name) override { return variable(name.c_str()); }

  Result<std::string> ownExecutable() override {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return systemError("readlink", "/proc/self/exe", errno);
    // readlink writes no terminating NUL; its return value is the only measure of the length.
    path.resize(static_cast<std::size_t>(n));
    return path;
  }

  Status runHidden(const std::string& program, const std::vector<std::string>& arguments) override {
    const auto path = lookUp(program);
    if (!path) return runFailure(program, "", "no se encontro el programa en PATH");
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return runFailure(program, "", strerror(errno));
    auto pid = spawn(*path, program, arguments, pipeFds[1], pipeFds[0], false);
    ::close(pipeFds[1]);
    if (!pid.ok()) {
      ::close(pipeFds[0]);
      return pid.error();
    }
    // The pipe is drained before waitpid, because a child blocked on a full pipe would not exit.
    // End of file arrives only when every copy of the write end is closed, which is why the parent
    // closes its own right after spawning.
    std::string output;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
      if (n > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid.value(), &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    // A child that exits with 3 gives "exit status 3"; one killed by signal 9 gives "signal 9".
    const std::string cause = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                                : "signal " + std::to_string(WTERMSIG(status));
    return runFailure(program, output, cause);
  }

  // Success means the program was started; how it ends is not observed.
  Status startDetached(const std::string& program, const std::vector<std::string>& arguments) override {
    const auto path = lookUp(program);
    if (!path) return runFailure(program, "", "no se encontro el programa en PATH");
    auto pid = spawn(*path, program, arguments, -1, -1, true);
    if (!pid.ok()) return pid.error();
    return {};
  }

  Status makeDirs(const std::string& path, unsigned perm) override {
    // Create each missing ancestor in turn; an existing one is fine here and
    // a file in the way shows up when the next level cannot be made.
    for (std::size_t i = 1; i <= path.size(); ++i) {
      // A prefix ends before each slash and at the end of the path: "/a/b" makes "/a", then
      // "/a/b". Starting at 1 skips the leading slash.
      if (i < path.size() && path[i] != '/') continue;
      const std::string prefix = path.substr(0, i);
      if (::mkdir(prefix.c_str(), static_cast<mode_t>(perm)) != 0 && errno != EEXIST) {
        return systemError("mkdir", prefix, errno);
      }
    }
    // EEXIST was accepted above, so a plain file at the last level is only noticed here.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return systemError("mkdir", path, errno);
    if (!S_ISDIR(st.st_mode)) return systemError("mkdir", path, ENOTDIR);
    return {};
  }

  Status writeFile(const std::string& path, std::string_view data, unsigned perm) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(perm));
    if (fd < 0) return systemError("open", path, errno);
    Status written = writeAll(fd, data, path);
    // close runs even after a failed write, but its error is reported only if writing succeeded,
    // so the first cause survives.
    if (::close(fd) != 0 && written.ok()) written = systemError("close", path, errno);
    return written;
  }

  Result<std::string> readFile(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return systemError("open", path, errno);
    std::string data;
    struct stat st;
    // The size is only a hint for the allocation; the loop reads to end of file whatever fstat
    // said.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        // Saved first, since close may overwrite errno.
        const int code = errno;
        ::close(fd);
        return systemError("read", path, code);
      }
      data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
  }

  Result<std::unique_ptr<File>> openRead(const std::string& path) override {
    return openFile("open", path, O_RDONLY, 0);
  }

  Result<std::unique_ptr<File>> openAppend(const std::string& path, unsigned perm) override {
    return openFile("open", path, O_WRONLY | O_CREAT | O_APPEND, perm);
  }

  Result<std::unique_ptr<File>> createReadWrite(const std::string& path, unsigned perm) override {
    return openFile("open", path, O_RDWR | O_CREAT | O_TRUNC, perm);
  }

  // Links are followed, so a dangling one is reported as notFound.
  Result<PathKind> query(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return systemError("stat", path, errno);
    if (S_ISREG(st.st_mode)) return PathKind::file;
    if (S_ISDIR(st.st_mode)) return PathKind::directory;
    return PathKind::other;
  }

  // Unlike removeTree, a missing file is an error here.
  Status removeFile(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return systemError("remove", path, errno);
    return {};
  }

  Status removeTree(const std::string& path) override { return removeTreeAt(path); }

  Status rename(const std::string& from, const std::string& to) override {
    // POSIX would let a folder replace an empty folder; Windows never lets a
    // rename replace a folder, and the logic relies on that refusal.
    struct stat st;
    // lstat again: a link that points to a folder is not itself a folder and may be replaced.
    if (::lstat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return renameError(from, to, EEXIST);
    if (::rename(from.c_str(), to.c_str()) != 0) return renameError(from, to, errno);
    return {};
  }

  WallTime localNow() override {
    const time_t now = ::time(nullptr);
    struct tm t;
    ::localtime_r(&now, &t);
    return fromTm(t);
  }

  WallTime utcNow() override {
    const time_t now = ::time(nullptr);
    struct tm t;
    ::gmtime_r(&now, &t);
    return fromTm(t);
  }

  std::int64_t unixNanos() override {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // The seconds are widened to 64 bits before multiplying, so the product is computed in 64
    // bits.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }

private:
  static Error renameError(const std::string& from, const std::string& to, int code) {
    return systemError("rename", from + " " + to, code);
  }
};

}  // namespace

// The object is created on the first call and shared by every caller, who must not delete it.
Platform& hostPlatform() {
  static LinuxPlatform platform;
  return platform;
}

}  // namespace nivra
