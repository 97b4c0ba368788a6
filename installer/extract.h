// Unpacking a release archive into an empty staging folder under a closed
// list of names and fixed size limits.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform.h"
#include "result.h"

namespace nivra {

inline constexpr std::uint64_t kMaxReleaseEntries = 20;
inline constexpr std::uint64_t kMaxEntrySize = 4 * 1024 * 1024;
inline constexpr std::uint64_t kMaxReleaseSize = 12 * 1024 * 1024;

// Required script name to the digest text of the bytes written for it.
using ScriptDigests = std::map<std::string, std::string>;

// Extracts the embedded release archive.
Result<ScriptDigests> extractRelease(Platform& os, const std::string& stage);
// The same over any archive held in memory.
Result<ScriptDigests> extractArchive(Platform& os, std::string_view archive, const std::string& stage);

}  // namespace nivra
