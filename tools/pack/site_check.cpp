/*
 * Checks a published update site against the rules its clients apply and reports each departure as
 * a line of text. A Checker reads version.json and manifest.json first, and reading them queues a
 * check for the files they name. Those files are then fetched in one batch, and their checks run
 * on the Workers threads while the reading goes on. Findings land in parts that are made before
 * the threads start and joined in order at the end. The scripts that the checks leave behind go to
 * PowerShell's parser only once the threads have been joined.
 */
#include "site_check.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "../../installer/bundle.h"
#include "../../installer/json_text.h"
#include "../../installer/payload.h"
#include "../../installer/zip_reader.h"
#include "file_fetch.h"
#include "modpack.h"
#include "mrpack.h"
#include "release.h"
#include "site_rules.h"

namespace nivra::pack {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kVersionPath = "updater/version.json";
constexpr const char* kManifestPath = "manifest.json";
// The bootstrap reads version.json only up to 64 KiB.
constexpr std::uint64_t kMaxVersionSize = 64 * 1024;
constexpr std::uint64_t kMaxJsonSize = 4 * 1024 * 1024;
constexpr std::uint64_t kMaxBootstrapSize = 4 * 1024 * 1024;
constexpr const char* kBootstrapPath = "updater/AutoUpdater-NIVRA.ps1";
constexpr std::uint64_t kMaxSignatureSize = 4096;

// Takes the text by value because the byte-order mark is cut from it in place. error is written
// only when the result is empty.
std::optional<json> parseJsonText(std::string text, std::string& error) {
  // Both clients read JSON with or without a byte-order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    error = std::string("no es JSON: ") + e.what();
    return std::nullopt;
  }
}

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it closes
// the string, adds an escaped quote and opens it again. it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The release's scripts and the bootstrap, parsed by PowerShell's own parser
// as both clients do before they trust them. Returns "file: message" lines.
std::vector<std::string> parseCheck(const std::string& pwsh, const std::map<std::string, std::string>& scripts,
                                    std::string& failure) {
  // mkdtemp replaces the XXXXXX in the string it is given, so pattern holds the real folder name
  // only after the call.
  std::string pattern = (fs::temp_directory_path() / "nivra-verify-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    failure = "no se pudo crear una carpeta temporal";
    return {};
  }
  const fs::path dir(pattern);
  // collectScripts skips entries with a '/' in their name, so each script lands directly in dir,
  // where the checker looks.
  for (const auto& [name, text] : scripts) writeFileBytes((dir / name).string(), text);
  // The .txt ending keeps the checker out of its own '*.ps1' listing, and no script of the map can
  // overwrite it, since their names end in .ps1.
  const fs::path checker = dir / "check.ps1.txt";
  // At most one line comes out per script, its first syntax error. The closing 'fin' tells a run
  // that reached its end without errors from one that died early and printed nothing.
  writeFileBytes(checker.string(),
                 "param([string]$Dir)\n"
                 "foreach ($f in @(Get-ChildItem -LiteralPath $Dir -Filter '*.ps1' | Sort-Object Name)) {\n"
                 "  $t = $null; $e = $null\n"
                 "  [void][System.Management.Automation.Language.Parser]::ParseFile($f.FullName, [ref]$t, [ref]$e)\n"
                 "  if ($e.Count -gt 0) { [Console]::Out.WriteLine($f.Name + ': Error de sintaxis en ' + $f.Name + ': ' + $e[0].Message) }\n"
                 "}\n"
                 "[Console]::Out.WriteLine('fin')\n");
  // Two layers of quoting: PowerShell sees the paths in its own single quotes, and shellQuote
  // wraps the whole expression for the shell that popen starts.
  const std::string command = shellQuote(pwsh) + " -NoProfile -NonInteractive -Command " +
                              shellQuote("& ([scriptblock]::Create([IO.File]::ReadAllText('" + checker.string() +
                                         "'))) -Dir '" + dir.string() + "'") +
                              " 2>&1";
  std::vector<std::string> lines;
  bool finished = false;
  if (FILE* out = popen(command.c_str(), "r")) {
    std::string line;
    char buffer[4096];
    // fgets hands over at most 4095 characters at a time, so a longer line arrives in pieces and
    // is gathered until its newline shows up.
    while (fgets(buffer, sizeof buffer, out) != nullptr) {
      line += buffer;
      if (line.back() != '\n') continue;
      line.pop_back();
      if (line == "fin") {
        finished = true;
      } else if (!line.empty()) {
        lines.push_back(line);
      }
      line.clear();
    }
    // Both signs are needed: the 'fin' line and an exit status of 0. Either one missing sets
    // failure, though the lines already read are still returned.
    if (pclose(out) != 0) finished = false;
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  if (!finished) failure = "PowerShell no completo la comprobacion de sintaxis";
  return lines;
}

// Hashing a mod takes longer than reading it, from the page cache or from
// a fast line: the files' checks run on a few threads while the reads go
// on. Jobs wait for a free thread, so that no more files than threads are
// held in memory at once beyond the one being read.
class Workers {
public:
  Workers() {
    // hardware_concurrency may answer 0 when it cannot tell. The clamp makes that 1, without which
    // post() would wait forever for room; 16 becomes 4.
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
    // The threads start in the constructor's body, when all members, stopping_ included, are
    // already initialised.
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
  }
  // Covers the way out by an exception: a std::thread destroyed while still joinable would end the
  // program. After finish() this does nothing.
  ~Workers() { stop(); }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Blocks while as many jobs are queued as there are threads. With 4 threads, 4 jobs can run and
  // 4 more wait, and a ninth post holds up the reading until one is taken. Call it only before
  // finish(), as no thread is left to run a job afterwards.
  void post(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return jobs_.size() < threads_.size(); });
    jobs_.push_back(std::move(job));
    ready_.notify_one();
  }

  // Waits for every job; the first one's exception, if any, comes out here.
  void finish() {
    // Joining comes first: once the threads have ended, failure_ can be read without the lock.
    stop();
    if (failure_) std::rethrow_exception(failure_);
  }

private:
  // Runs its body once. finish() and then the destructor both call it, and joining a thread a
  // second time would throw.
  void stop() {
    {
      const std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  void work() {
    for (;;) {
      // Declared inside the loop so that the job, and the file's bytes it holds, are freed before
      // the thread waits for the next one.
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        // Stopping does not drop queued jobs: a thread leaves only when it wakes to an empty
        // queue, so whatever was posted still runs.
        ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      room_.notify_one();
      try {
        job();
      } catch (...) {
        // Only the first exception is kept. The thread goes on taking jobs after a failure, so a
        // post() waiting for room is not left stuck.
        const std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
      }
    }
  }

  // Guards jobs_, failure_ and stopping_. ready_ wakes the threads for a job or the stop; room_
  // wakes post() when the queue has shrunk.
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::exception_ptr failure_;
  bool stopping_ = false;
};

// The part of the report that find() writes to, on each thread.
thread_local std::size_t currentPart = 0;

// The two publications and their signatures are fetched first, at once;
// then, at once, everything they name. The findings keep the order in which
// a client meets the files, whatever order the files come in or are checked
// in: each fetched file has a part of the report of its own.
class Checker {
public:
  // Keeps references only, so site and options must outlive the Checker.
  Checker(SiteReader& site, const SiteCheckOptions& options) : site_(site), options_(options) {}

  // Good for one run: it moves the report and the collected scripts out of the object.
  SiteReport run() {
    if (options_.trustedKeys.empty()) {
      report_.notes.push_back("ninguna clave de confianza (UPDATE_KEY vacio o --key): no se comprobaron las firmas");
    }
    std::vector<SiteFile> publications{{.path = kVersionPath, .limit = kMaxVersionSize},
                                       {.path = kManifestPath, .limit = kMaxJsonSize}};
    const bool signedSite = !options_.trustedKeys.empty();
    if (signedSite) {
      // The signatures are added in the order of their files, so publications[2] signs [0] and
      // publications[3] signs [1].
      for (const char* path : {kVersionPath, kManifestPath}) {
        publications.push_back({.path = path + std::string(kSignatureSuffix), .limit = kMaxSignatureSize});
      }
    }
    // The callback does nothing, which leaves the bytes in publications for the two readers below.
    site_.fetch(publications, [](SiteFile&) {});
    readUpdater(publications[0], signedSite ? &publications[2] : nullptr);
    readModpack(publications[1], signedSite ? &publications[3] : nullptr);

    // Every part exists by now: the threads write into parts that stay put.
    Workers workers;
    // The file's position in named_ picks its entry in checks_: the third file queued uses
    // checks_[2]. This needs the reader to pass the vector's own elements, not copies. If fetch
    // throws, the destructor of workers joins the threads before the Checker goes away.
    site_.fetch(named_, [this, &workers](SiteFile& file) {
      const Named& named = checks_[static_cast<std::size_t>(&file - named_.data())];
      currentPart = named.part;
      if (!take(file)) return;
      // currentPart is thread_local, so the value set above for the reading thread means nothing
      // on a worker and is set again there.
      workers.post([&named, data = std::move(*file.data)]() mutable {
        currentPart = named.part;
        named.check(data);
      });
      file.data.reset();
    });
    // Must come before the lines below: the jobs fill archiveScripts_ and bootstrap_, and
    // newPart() may move parts_ in memory while a running job still writes to it.
    workers.finish();

    checkExternal();
    std::map<std::string, std::string> scripts = std::move(archiveScripts_);
    if (bootstrap_) scripts.emplace("AutoUpdater-NIVRA.ps1", std::move(*bootstrap_));
    newPart();
    if (options_.pwsh.empty()) {
      report_.notes.push_back("sin PowerShell (pwsh): no se comprobo la sintaxis de los scripts");
    } else if (!scripts.empty()) {
      std::string failure;
      for (const std::string& line : parseCheck(options_.pwsh, scripts, failure)) {
        // The parser's lines begin with the script's bare name. The bootstrap is reported under
        // its site path, any other script as the release with the name in parentheses.
        const std::string name = line.substr(0, line.find(':'));
        find(name == "AutoUpdater-NIVRA.ps1" ? std::string(kBootstrapPath) : releasePath_ + " (" + name + ")",
             line.substr(line.find(':') + 2));
      }
      if (!failure.empty()) find("PowerShell", failure);
    }
    // Parts are joined in the order they were made: version.json, the release, the bootstrap,
    // manifest.json, the files it names, the external addresses, then PowerShell.
    for (auto& part : parts_) {
      for (auto& finding : part) report_.findings.push_back(std::move(finding));
    }
    return std::move(report_);
  }

private:
  struct Named {
    std::size_t part;
    std::function<void(std::string&)> check;
  };

  // Takes no lock: each part is written by one thread at a time, and parts_ does not grow while
  // the workers run.
  void find(const std::string& where, const std::string& what) {
    parts_[currentPart].push_back(where + ": " + what);
  }

  // Opens a part and makes it the calling thread's current one, unlike later(), which leaves
  // currentPart alone so that the reader's own findings stay together.
  void newPart() {
    parts_.emplace_back();
    currentPart = parts_.size() - 1;
  }

  // A file the publication names, checked by check when it comes.
  void later(const std::string& path, std::uint64_t limit, std::function<void(std::string&)> check) {
    parts_.emplace_back();
    // named_ and checks_ must grow together, as run() pairs them by index.
    named_.push_back({.path = path, .limit = limit});
    checks_.push_back({parts_.size() - 1, std::move(check)});
  }

  bool take(const SiteFile& file) {
    if (!file.data) {
      find(file.path, file.error);
      return false;
    }
    ++report_.filesChecked;
    return true;
  }

  // What a client that trusts a key checks before it reads any field: a
  // signature by one of its keys over the exact bytes.
  void checkSignature(const std::string& bytes, const SiteFile* signature) {
    // No pointer means that no trusted keys were given, and so no signature was asked for.
    if (signature == nullptr) return;
    if (!signature->data) {
      return find(signature->path, "sin firma (" + signature->error + "), y los clientes confian en una clave");
    }
    ++report_.filesChecked;
    // One matching key is enough.
    for (const TrustedKey& key : options_.trustedKeys) {
      if (verifySignature(key, bytes, *signature->data)) return;
    }
    find(signature->path, "la firma no corresponde a ninguna clave de confianza");
  }

  void checkPublished(const std::string& path, const json& document) {
    if (options_.trustedKeys.empty()) return;
    const json* value = document.is_object() ? member(document, "published") : nullptr;
    // A missing value and one that is no string both become empty text and share the finding
    // below.
    const std::string published = value != nullptr && value->is_string() ? value->get<std::string>() : "";
    if (!validPublished(published)) return find(path, "published falta o no es UTC AAAA-MM-DDTHH:MM:SSZ");
    // The fixed form orders as text does.
    if (!options_.notBefore.empty() && published < options_.notBefore) {
      find(path, "published " + published + " es anterior a " + options_.notBefore +
                     ": los clientes que aceptaron aquella la rechazan como repeticion");
    }
    if (!options_.now.empty() && published > options_.now) {
      find(path, "published " + published + " es posterior al reloj (" + options_.now +
                     "): los clientes rechazarian las publicaciones siguientes hechas antes de esa hora, durante dos dias como mucho");
    }
  }

  void readUpdater(const SiteFile& file, const SiteFile* signature) {
    newPart();
    if (!take(file)) return;
    const std::string path = file.path;
    checkSignature(*file.data, signature);
    std::string error;
    auto manifest = parseJsonText(*file.data, error);
    if (!manifest) return find(path, error);
    checkPublished(path, *manifest);
    const auto broken = remoteManifestFindings(*manifest);
    for (const std::string& rule : broken) find(path, rule);
    // The code below leans on these rules having passed: it dereferences the size without a test
    // of its own. With a finding here, neither the release nor the bootstrap is queued.
    if (!broken.empty()) return;
    releasePath_ = asText(member(*manifest, "file"));

    // A download is refused at its published size already; one byte more is
    // enough to tell.
    const auto size = static_cast<std::uint64_t>(*asInteger(member(*manifest, "size")));
    const std::string digest = asciiLower(asText(member(*manifest, "sha256")));
    later(releasePath_, size + 1, [this, size, digest](std::string& archive) {
      // With a published size of 1000 the limit is 1001, so a file one byte too long still arrives
      // and is reported here with its size; a longer one ends as a fetch error. The archive is
      // opened only after size and digest match.
      if (archive.size() != size) {
        find(releasePath_, "mide " + std::to_string(archive.size()) + " bytes y version.json publica " +
                               std::to_string(size));
      } else if (sha(archive) != digest) {
        find(releasePath_, "su SHA-256 no es el que publica version.json");
      } else {
        for (const std::string& rule : releaseArchiveFindings(archive)) find(releasePath_, rule);
        collectScripts(archive, archiveScripts_);
      }
    });
    const std::string bootstrapDigest = asciiLower(asText(member(*manifest, "bootstrapSha256")));
    // version.json gives no size for the bootstrap, hence the fixed limit. The bytes are kept even
    // when the digest differs, so its syntax is checked all the same.
    later(kBootstrapPath, kMaxBootstrapSize, [this, bootstrapDigest](std::string& bootstrap) {
      if (sha(bootstrap) != bootstrapDigest) find(kBootstrapPath, "su SHA-256 no es el bootstrapSha256 de version.json");
      bootstrap_ = std::move(bootstrap);
    });
  }

  // Gathers the .ps1 entries at the root of the archive; those in folders are passed over.
  static void collectScripts(const std::string& archive, std::map<std::string, std::string>& scripts) {
    auto opened = ZipArchive::open(archive);
    if (!opened.ok()) return;
    for (std::size_t i = 0; i < opened.value().entries().size(); ++i) {
      const ZipEntry& entry = opened.value().entries()[i];
      if (!entry.name.ends_with(".ps1") || entry.name.find('/') != std::string::npos) continue;
      auto stream = opened.value().openEntry(i);
      if (!stream.ok()) continue;
      std::string data;
      char buffer[65536];
      for (;;) {
        auto got = stream.value().read(buffer, sizeof buffer);
        if (!got.ok() || got.value() == 0) break;
        data.append(buffer, got.value());
      }
      stream.value().close();
      scripts.emplace(entry.name, std::move(data));
    }
  }

  void readModpack(const SiteFile& file, const SiteFile* signature) {
    newPart();
    if (!take(file)) return;
    const std::string path = file.path;
    checkSignature(*file.data, signature);
    std::string error;
    auto manifest = parseJsonText(*file.data, error);
    if (!manifest) return find(path, error);
    checkPublished(path, *manifest);
    // Broken rules do not end the reading here, as they do for version.json. The loops below test
    // each entry again and skip only those that cannot be fetched or compared.
    for (const std::string& rule : modpackManifestFindings(*manifest, options_.site)) find(path, rule);
    for (const std::string& rule : catalogueFindings(*manifest)) find(path, rule);
    if (const json* files = member(*manifest, "files"); files != nullptr && files->is_array()) {
      for (const json& file : *files) {
        const std::string relative = asText(member(file, "relativePath"));
        const std::string digest = asciiLower(asText(member(file, "sha256")));
        const auto size = asInteger(member(file, "size"));
        // Comes before the skip below, so that an entry with no usable path on the site still has
        // its download addresses kept.
        remember(file, digest, size);
        if (!safeFileRelativePath(relative) || !hexDigest(digest) || !size || *size < 0 ||
            static_cast<std::uint64_t>(*size) > kMaxPackFileSize) {
          continue;  // a finding already, or nothing on the site
        }
        const auto bytes = static_cast<std::uint64_t>(*size);
        later(relative, bytes + 1, [this, relative, digest, bytes](std::string& data) {
          if (data.size() != bytes) {
            return find(relative, "mide " + std::to_string(data.size()) + " bytes y manifest.json publica " +
                                      std::to_string(bytes));
          }
          if (sha(data) != digest) find(relative, "su SHA-256 no es el que publica manifest.json");
        });
      }
    }
    const json* mods = member(*manifest, "mods");
    if (mods == nullptr || !mods->is_array()) return;
    for (const json& mod : *mods) {
      const std::string relative = asText(member(mod, "relativePath"));
      const std::string digest = asciiLower(asText(member(mod, "sha256")));
      remember(mod, digest, asInteger(member(mod, "size")));
      if (!safeRelativePath(relative) || !hexDigest(digest)) continue;  // a finding already, or nothing on the site
      // A mod with a published size is refused one byte past it, as the
      // archive is; one without is held to what modpack takes.
      std::optional<std::uint64_t> size;
      // A size that is negative, too large or no integer counts as absent here: the jar is then
      // read up to kMaxJarSize and held to its digest alone. A size of 500 gives a limit of 501.
      if (const json* given = member(mod, "size"); given != nullptr) {
        const auto value = asInteger(given);
        if (value && *value >= 0 && static_cast<std::uint64_t>(*value) <= kMaxJarSize) size = *value;
      }
      const std::string declared = asText(member(mod, "id"));
      later(relative, size ? *size + 1 : kMaxJarSize, [this, relative, digest, declared, size](std::string& jar) {
        if (size && jar.size() != *size) {
          return find(relative, "mide " + std::to_string(jar.size()) + " bytes y manifest.json publica " +
                                    std::to_string(*size));
        }
        if (sha(jar) != digest) return find(relative, "su SHA-256 no es el que publica manifest.json");
        // The application tells its own JARs by their mod id.
        std::string id;
        // readJarMetadata reports a jar it cannot read by throwing; caught here, that becomes a
        // finding on this mod instead of an exception out of finish().
        try {
          id = readJarMetadata(jar).id;
        } catch (const std::exception& e) {
          return find(relative, e.what());
        }
        if (asciiLower(id) != asciiLower(declared)) {
          find(relative, "el JAR declara el id " + id + " y manifest.json " + declared);
        }
      });
    }
  }

  // The addresses of an entry's downloads, fetched by --online.
  void remember(const json& entry, const std::string& digest, std::optional<long long> size) {
    const json* downloads = member(entry, "downloads");
    if (downloads == nullptr || !downloads->is_array() || !hexDigest(digest)) return;
    // Without a published size an answer is held to its digest alone, read
    // up to what a pack's file may hold.
    const json* given = member(entry, "size");
    std::optional<std::uint64_t> bytes;
    if (given != nullptr && !given->is_null()) {
      if (!size || *size < 0 || static_cast<std::uint64_t>(*size) > kMaxPackFileSize) return;  // a finding already
      bytes = static_cast<std::uint64_t>(*size);
    }
    for (const json& address : *downloads) {
      const std::string text = asText(&address);
      // Addresses that break the manifest's rules are left out, so --online does not fetch them.
      if (downloadFinding(text, options_.site).empty()) external_.push_back({text, digest, bytes});
    }
  }

  void checkExternal() {
    newPart();
    if (external_.empty()) return;
    if (!options_.online) {
      report_.notes.push_back(std::to_string(external_.size()) +
                              " direcciones de descarga externas sin comprobar (--online las descarga)");
      return;
    }
    std::vector<FetchJob> jobs;
    for (const External& address : external_) {
      FetchJob job;
      // One job per address, so each download is judged by itself and a bad one shows even when
      // another address of the same entry answers well.
      job.addresses = {address.address};
      job.limit = address.size.value_or(kMaxPackFileSize);
      const std::optional<std::uint64_t> size = address.size;
      const std::string digest = address.digest;
      // Captures copies, so the check does not depend on external_. An empty answer means the data
      // is accepted.
      job.check = [size, digest](const std::string& data) -> std::string {
        if (size && data.size() != *size) {
          return "mide " + std::to_string(data.size()) + " bytes y manifest.json publica " + std::to_string(*size);
        }
        if (sha(data) != digest) return "su SHA-256 no es el que publica manifest.json";
        return {};
      };
      jobs.push_back(std::move(job));
    }
    std::vector<std::string> failures(jobs.size());
    // Results are stored by the job's place in jobs, which must not be resized while this runs.
    // The bytes are dropped once counted, so the downloads do not pile up in memory.
    fetchAll(jobs, kParallelFetches, [&](FetchJob& job) {
      const std::size_t at = static_cast<std::size_t>(&job - jobs.data());
      if (job.data) {
        ++report_.filesChecked;
        job.data.reset();
      } else if (!job.failures.empty()) {
        failures[at] = job.failures.back();
      }
    });
    // In the manifest's order, whatever order the answers came in.
    for (const std::string& failure : failures) {
      // Pushed directly because find() would put a path in front of the text.
      if (!failure.empty()) parts_[currentPart].push_back(failure);
    }
  }

  struct External {
    std::string address, digest;
    std::optional<std::uint64_t> size;
  };
  // Filled by remember() while the manifest is read: addresses of files first, then those of mods.
  std::vector<External> external_;

  SiteReader& site_;
  const SiteCheckOptions& options_;
  SiteReport report_;
  std::vector<std::vector<std::string>> parts_;
  std::vector<SiteFile> named_;
  std::vector<Named> checks_;
  std::map<std::string, std::string> archiveScripts_;
  // Stays without a value when the bootstrap could not be fetched; the syntax check then goes
  // without it.
  std::optional<std::string> bootstrap_;
  std::string releasePath_;
};

bool executable(const fs::path& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

}  // namespace

SiteReport verifySite(SiteReader& site, const SiteCheckOptions& options) { return Checker(site, options).run(); }

std::string findPwsh(const std::string& toolPath) {
  // Set, it is the only choice: empty means no PowerShell at all.
  if (const char* chosen = std::getenv("NIVRA_PWSH"); chosen != nullptr) return executable(chosen) ? chosen : "";
  std::error_code ignored;
  // Climbs from the tool's folder first, then from the working folder. A path that cannot be
  // resolved comes back empty and its loop is skipped.
  for (fs::path dir : {fs::weakly_canonical(toolPath, ignored).parent_path(), fs::current_path(ignored)}) {
    for (; !dir.empty(); dir = dir.parent_path()) {
      if (executable(dir / ".tools/pwsh/pwsh")) return (dir / ".tools/pwsh/pwsh").string();
      // The root is its own parent, so without this the climb would never end.
      if (dir == dir.parent_path()) break;
    }
  }
  if (const char* path = std::getenv("PATH")) {
    std::string list = path;
    // min turns "no more colons" into the end of the list. "a::b" gives "a", an empty entry that
    // end > start skips, and "b"; start then reaches 5, past the size of 4, and the loop ends.
    for (std::size_t start = 0; start <= list.size();) {
      const std::size_t end = std::min(list.find(':', start), list.size());
      const fs::path candidate = fs::path(list.substr(start, end - start)) / "pwsh";
      if (end > start && executable(candidate)) return candidate.string();
      start = end + 1;
    }
  }
  return {};
}

}  // namespace nivra::pack
