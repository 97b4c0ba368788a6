// The file primitives that the install pipeline and the uninstall share, and
// the installer log.
#pragma once

#include <string>
#include <string_view>

#include "platform.h"
#include "result.h"

namespace nivra {

// The run values that the log and the pipeline read; both stay empty until
// main has resolved the install home folder, and the log writes nothing then.
struct InstallHome {
  std::string dir;
  std::string logPath;
};

// Replaces path through path + ".new", so that a reader never sees a part.
Status atomicWrite(Platform& os, const std::string& path, std::string_view data, unsigned perm);

// Copies src to dst through dst + ".tmp"; a no-op when both name the same
// file by letter case alone.
Status copyFile(Platform& os, const std::string& src, const std::string& dst);

// Appends "[YYYY-MM-DD HH:MM:SS] message\r\n" to the installer log. Never
// fails visibly: a log that cannot be written must not stop an install.
void log(Platform& os, const InstallHome& home, std::string_view message);

// The log line for message at the given local time.
std::string logLine(const WallTime& local, std::string_view message);

}  // namespace nivra
