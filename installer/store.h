// The release store under the install home folder: the test that a release
// folder is complete and verified, the activation record and version order.
#pragma once

#include <string>
#include <string_view>

#include "extract.h"
#include "platform.h"

namespace nivra {

inline constexpr std::string_view kChecksumListName = ".checksums.json";
inline constexpr std::string_view kCompletionMarkerName = ".complete";
inline constexpr std::string_view kActivationRecordName = "current.json";

// Whether dir is a complete, verified release folder. Never an error: a
// damaged store reads as not verified, and the installer restores it.
bool checksums(Platform& os, const std::string& dir);

// The "version" of homeDir's activation record, unchecked; empty when the
// record is missing or malformed.
std::string readCurrentVersion(Platform& os, const std::string& homeDir);

// 1 when a is newer than b, -1 when older, 0 when equal or not comparable.
int compareVersion(std::string_view a, std::string_view b);

// The checksum list as the installer writes it: members sorted by name.
std::string checksumListText(const ScriptDigests& digests);

// The activation record as the installer writes it.
std::string activationRecordText(const WallTime& utc, std::string_view version);

// RFC 3339 to the second, in UTC: 2026-12-20T11:51:12Z.
std::string rfc3339Utc(const WallTime& utc);

}  // namespace nivra
