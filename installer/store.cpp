/*
 * Decides whether a release folder is intact, and reads, writes and orders the small records kept
 * with it. Both records are written through recordText and read back through parseJsonObject. A
 * record that can't be read yields false or an empty string, so callers get no cause.
 */
#include "store.h"

#include <array>
#include <cstdio>

#include "bundle.h"
#include "json_text.h"
#include "payload.h"

namespace nivra {
namespace {

// "{", one indented member a line, "}" without a final line end: the layout
// of every small record the installer writes.
template <class Members>
std::string recordText(const Members& members) {
  std::string text = "{\n";
  bool first = true;
  for (const auto& [name, value] : members) {
    if (!first) text += ",\n";
    first = false;
    text += "  " + jsonQuote(name) + ": " + jsonQuote(value);
  }
  text += "\n}";
  return text;
}

// Needs text that has passed validVersion: a third dot would index past the array. "0.10.2" gives
// 0, 10 and 2.
std::array<unsigned long, 3> versionNumbers(std::string_view version) {
  std::array<unsigned long, 3> numbers{};
  std::size_t part = 0;
  for (const char c : version) {
    if (c == '.') {
      ++part;
    } else {
      numbers[part] = numbers[part] * 10 + static_cast<unsigned long>(c - '0');
    }
  }
  return numbers;
}

}  // namespace

bool checksums(Platform& os, const std::string& dir) {
  auto text = os.readFile(joinPath(dir, kChecksumListName));
  if (!text.ok()) return false;
  auto list = parseJsonObject(text.value());
  if (!list.ok()) return false;
  // Extra names must hold strings too, so the get below can't meet another type.
  for (const auto& [name, value] : list.value().items()) {
    if (!value.is_string()) return false;
  }
  // Only the marker's presence counts; its content is not compared.
  if (!os.query(joinPath(dir, kCompletionMarkerName)).ok()) return false;
  for (const std::string_view name : kRequiredScripts) {
    auto script = os.readFile(joinPath(dir, name));
    if (!script.ok()) return false;
    const auto recorded = list.value().find(std::string(name));
    // A script missing from the list gets an empty expected digest, which no 64-digit hash equals,
    // so the folder is refused.
    const std::string expected = recorded == list.value().end() ? "" : asciiLower(recorded->get<std::string>());
    if (sha(script.value()) != expected) return false;
  }
  return true;
}

std::string readCurrentVersion(Platform& os, const std::string& homeDir) {
  auto text = os.readFile(joinPath(homeDir, kActivationRecordName));
  if (!text.ok()) return "";
  auto record = parseJsonObject(text.value());
  if (!record.ok()) return "";
  const auto version = record.value().find("version");
  if (version == record.value().end() || !version->is_string()) return "";
  return version->get<std::string>();
}

// Compares numbers, not text: 0.10.0 beats 0.9.9 because 10 > 9. An invalid version on either side
// gives 0, the same as equal.
int compareVersion(std::string_view a, std::string_view b) {
  if (!validVersion(a) || !validVersion(b)) return 0;
  const auto left = versionNumbers(a);
  const auto right = versionNumbers(b);
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i] != right[i]) return left[i] > right[i] ? 1 : -1;
  }
  return 0;
}

std::string checksumListText(const ScriptDigests& digests) {
  // std::map already orders its keys by byte value.
  return recordText(digests);
}

std::string activationRecordText(const WallTime& utc, std::string_view version) {
  const std::array<std::pair<std::string, std::string>, 2> members = {{
      {"activatedUtc", rfc3339Utc(utc)},
      {"version", std::string(version)},
  }};
  return recordText(members);
}

std::string rfc3339Utc(const WallTime& utc) {
  char text[32];
  // A four-digit year makes 20 characters plus the final NUL, well within the buffer.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.year, utc.month, utc.day, utc.hour,
                utc.minute, utc.second);
  return text;
}

}  // namespace nivra
