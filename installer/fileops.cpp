/*
 * Replaces files by filling a neighbour first and renaming it to the target, and appends to the
 * installer log. atomicWrite takes its data from memory, while copyFile streams it from another
 * file in blocks of 64 KiB. Both remove the old target just before the rename and accept that
 * there may be none. They return the error that stopped them, whereas log drops its errors.
 */
#include "fileops.h"

#include <cstdio>

#include "json_text.h"

namespace nivra {

Status atomicWrite(Platform& os, const std::string& path, std::string_view data, unsigned perm) {
  const std::string fresh = path + ".new";
  if (Status written = os.writeFile(fresh, data, perm); !written.ok()) return written;
  // On a first install there is no old file, so notFound is normal. After any other error the new
  // copy is dropped and the rename is not tried.
  if (Status removed = os.removeFile(path); !removed.ok() && !removed.error().notFound()) {
    (void)os.removeFile(fresh);
    return removed;
  }
  if (Status renamed = os.rename(fresh, path); !renamed.ok()) {
    (void)os.removeFile(fresh);
    return renamed;
  }
  return {};
}

Status copyFile(Platform& os, const std::string& src, const std::string& dst) {
  // install passes the running executable as src, which can already be the installed copy;
  // returning here keeps it from being replaced by itself.
  if (asciiLower(src) == asciiLower(dst)) return {};
  auto in = os.openRead(src);
  if (!in.ok()) return in.error();
  const std::string temporary = dst + ".tmp";
  auto out = os.createReadWrite(temporary, 0666);
  if (!out.ok()) return out.error();

  // The source closes itself when `in` goes out of scope, on every way out.
  char buffer[65536];
  for (;;) {
    auto got = in.value()->read(buffer, sizeof buffer);
    // Read and write errors share one way out. The temporary file is closed before it is removed,
    // because Windows can refuse to delete a file that is still open.
    Status failure;
    if (!got.ok()) {
      failure = got.error();
    } else if (got.value() == 0) {
      break;
    } else {
      failure = out.value()->write(std::string_view(buffer, got.value()));
    }
    if (!failure.ok()) {
      (void)out.value()->close();
      (void)os.removeFile(temporary);
      return failure;
    }
  }
  // A delayed write error may surface only here, so dst stays untouched until close has succeeded.
  if (Status closed = out.value()->close(); !closed.ok()) return closed;
  if (Status removed = os.removeFile(dst); !removed.ok() && !removed.error().notFound()) {
    (void)os.removeFile(temporary);
    return removed;
  }
  return os.rename(temporary, dst);
}

std::string logLine(const WallTime& local, std::string_view message) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d] ", local.year, local.month, local.day,
                local.hour, local.minute, local.second);
  std::string line = stamp;
  line += message;
  line += "\r\n";
  return line;
}

void log(Platform& os, const InstallHome& home, std::string_view message) {
  if (home.dir.empty()) return;
  (void)os.makeDirs(home.dir, 0700);
  auto file = os.openAppend(home.logPath, 0600);
  if (!file.ok()) return;
  (void)file.value()->write(logLine(os.localNow(), message));
  (void)file.value()->close();
}

}  // namespace nivra
