// Path joining and normalisation, portable: the rules are the same on every
// host, only the separator written is the host's.
#include <vector>

#include "platform.h"

namespace nivra {

std::string cleanJoin(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (const std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += kPathSeparator;
    joined += part;
  }
  // Keep the root (a leading separator, a drive or a UNC prefix) as it is.
  std::string root;
  std::size_t at = 0;
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (joined.size() >= 2 && joined[1] == ':') {
    root = joined.substr(0, 2);
    at = 2;
  }
  if (at < joined.size() && separator(joined[at])) {
    root += kPathSeparator;
    ++at;
    if (at < joined.size() && separator(joined[at]) && root.size() == 1) {
      root += kPathSeparator;  // \\server\share
      ++at;
    }
  }
  std::vector<std::string> kept;
  std::string part;
  for (std::size_t i = at; i <= joined.size(); ++i) {
    if (i < joined.size() && !separator(joined[i])) {
      part += joined[i];
      continue;
    }
    if (part == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (root.empty()) {
        kept.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      kept.push_back(part);
    }
    part.clear();
  }
  std::string out = root;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += kPathSeparator;
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

}  // namespace nivra
