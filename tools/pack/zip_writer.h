// A ZIP writer that gives the same bytes for the same input: fixed time
// stamps and attributes, deflate at a fixed level. The fields that tests
// need to bend into hostile archives can be overridden per entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nivra::pack {

struct ZipWriteEntry {
  std::string name;
  std::string data;
  // 0 stores, 8 deflates; any other method stores the data under that number.
  std::uint16_t method = 8;
  std::uint16_t flags = 0;
  std::uint16_t madeBy = 20;  // MS-DOS, ZIP 2.0
  std::uint32_t externalAttributes = 0;
  std::optional<std::uint32_t> crc32 = std::nullopt;         // instead of the data's own
  std::optional<std::uint32_t> declaredSize = std::nullopt;  // instead of the data's own
};

std::string writeZip(const std::vector<ZipWriteEntry>& entries);

}  // namespace nivra::pack
