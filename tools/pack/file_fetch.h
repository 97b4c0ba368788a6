// Files fetched from absolute https:// addresses, several at a time through
// libcurl: what import-mrpack takes from the hosts that publish a pack's
// files, and what verify-site --online reads there.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nivra::pack {

struct FetchJob {
  // Tried in this order; the first whose answer passes check is taken.
  std::vector<std::string> addresses;
  // An answer longer than this is cut off and counts as a failure.
  std::uint64_t limit = 0;
  // Empty when the bytes are the right ones, else why not.
  std::function<std::string(const std::string&)> check;

  std::optional<std::string> data{};
  std::vector<std::string> failures{};  // "address: why", one per address that failed
};

// Runs every job, at most parallel transfers at once, and hands each to done
// on the calling thread as soon as it succeeded or ran out of addresses;
// done may take the data away.
void fetchAll(std::vector<FetchJob>& jobs, int parallel, const std::function<void(FetchJob&)>& done);

}  // namespace nivra::pack
