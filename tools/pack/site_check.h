// verify-site: everything the clients fetch from an update site, read from a
// folder or over HTTPS and held against the clients' own rules. It only
// reads; nothing on the site is ever changed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "signing.h"
#include "site_rules.h"

namespace nivra::pack {

// One file of the site to fetch whole: data, or no value with an error text
// when the site has no such file, it is longer than limit bytes, or the
// server's answer is no good.
struct SiteFile {
  std::string path;
  std::uint64_t limit = 0;
  std::optional<std::string> data{};
  std::string error{};
};

class SiteReader {
public:
  virtual ~SiteReader() = default;
  // Fetches every file, and hands each to arrived as soon as it is in, in
  // whatever order they come; arrived may take the data away.
  virtual void fetch(std::vector<SiteFile>& files, const std::function<void(SiteFile&)>& arrived) = 0;
};

// A folder (DIR) or an https:// base address.
std::unique_ptr<SiteReader> openSite(const std::string& address);

struct SiteReport {
  std::vector<std::string> findings;  // "path: what a client would refuse"
  std::vector<std::string> notes;     // what was not checked, and why
  int filesChecked = 0;
};

struct SiteCheckOptions {
  // PowerShell for the scripts' parse check; empty skips it with a note.
  std::string pwsh{};
  // The keys the clients trust: with any, updater/version.json and
  // manifest.json must carry a signature by one of them and a valid
  // `published`; without, signatures are not checked (a note says so).
  std::vector<TrustedKey> trustedKeys{};
  // A `published` before this one is a finding (a client that accepted it
  // refuses the site); empty: none.
  std::string notBefore{};
  // The checker's clock: a `published` after it is a finding, since every
  // client that accepts it then refuses the publications made before that
  // time. Empty: not checked.
  std::string now{};
  // Where the site is published, for the hosts of `downloads`.
  SiteHost site{};
  // Fetch every address of `downloads` and check its size and SHA-256;
  // without it they are only held to the manifest's rules.
  bool online = false;
};

SiteReport verifySite(SiteReader& site, const SiteCheckOptions& options);

// NIVRA_PWSH when it is set (empty: none), else .tools/pwsh/pwsh above the
// tool or the working folder, else pwsh on PATH; empty when there is none.
std::string findPwsh(const std::string& toolPath);

}  // namespace nivra::pack
