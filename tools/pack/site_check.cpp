#include "site_check.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "../../installer/bundle.h"
#include "../../installer/json_text.h"
#include "../../installer/payload.h"
#include "../../installer/zip_reader.h"
#include "modpack.h"
#include "release.h"
#include "site_rules.h"

namespace nivra::pack {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint64_t kMaxJsonSize = 4 * 1024 * 1024;
constexpr std::uint64_t kMaxBootstrapSize = 4 * 1024 * 1024;
constexpr const char* kBootstrapPath = "updater/AutoUpdater-NIVRA.ps1";
constexpr std::uint64_t kMaxSignatureSize = 4096;

class FolderSite final : public SiteReader {
public:
  explicit FolderSite(std::string root) : root_(std::move(root)) {}

  std::optional<std::string> fetch(const std::string& relativePath, std::uint64_t limit, std::string& error) override {
    const std::string path = root_ + "/" + relativePath;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in || fs::is_directory(path)) {
      error = "falta en el sitio";
      return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(in.tellg());
    if (size > limit) {
      error = "supera " + std::to_string(limit) + " bytes";
      return std::nullopt;
    }
    std::string data(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    in.read(data.data(), static_cast<std::streamsize>(size));
    if (!in) {
      error = "no se puede leer";
      return std::nullopt;
    }
    return data;
  }

private:
  std::string root_;
};

// The application percent-encodes every segment of a repository path.
std::string encodePath(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// Plain GET requests over TLS with the system's trust store (SSL_CERT_FILE
// honoured) and the host name checked; one connection per file.
class HttpsSite final : public SiteReader {
public:
  explicit HttpsSite(const std::string& base) {
    std::string rest = base.substr(8);
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    const std::size_t slash = rest.find('/');
    prefix_ = slash == std::string::npos ? "" : rest.substr(slash);
    hostPort_ = rest.substr(0, slash);
    host_ = hostPort_;
    port_ = "443";
    if (const std::size_t colon = hostPort_.rfind(':'); colon != std::string::npos && hostPort_.find(']') == std::string::npos) {
      host_ = hostPort_.substr(0, colon);
      port_ = hostPort_.substr(colon + 1);
    }
    if (host_.empty()) throw std::runtime_error("direccion https sin servidor: " + base);
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (ctx_ == nullptr || SSL_CTX_set_default_verify_paths(ctx_) != 1) throw std::runtime_error("TLS no disponible");
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  }
  ~HttpsSite() override { SSL_CTX_free(ctx_); }

  std::optional<std::string> fetch(const std::string& relativePath, std::uint64_t limit, std::string& error) override {
    BIO* bio = BIO_new_ssl_connect(ctx_);
    if (bio == nullptr) {
      error = "TLS no disponible";
      return std::nullopt;
    }
    std::optional<std::string> body;
    try {
      body = get(bio, prefix_ + "/" + encodePath(relativePath), limit, error);
    } catch (const std::exception&) {
      error = "respuesta HTTP danada";  // a size or chunk length that is no number
    }
    BIO_free_all(bio);
    return body;
  }

private:
  std::optional<std::string> get(BIO* bio, const std::string& target, std::uint64_t limit, std::string& error) {
    SSL* ssl = nullptr;
    BIO_get_ssl(bio, &ssl);
    SSL_set_mode(ssl, SSL_MODE_AUTO_RETRY);
    SSL_set_tlsext_host_name(ssl, host_.c_str());
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host_.c_str()) != 1) SSL_set1_host(ssl, host_.c_str());
    const std::string connect = host_ + ":" + port_;
    BIO_set_conn_hostname(bio, connect.c_str());
    if (BIO_do_connect(bio) <= 0 || BIO_do_handshake(bio) <= 0) {
      const long verify = SSL_get_verify_result(ssl);
      error = verify != X509_V_OK ? std::string("certificado rechazado: ") + X509_verify_cert_error_string(verify)
                                  : "no se pudo conectar con " + connect;
      ERR_clear_error();
      return std::nullopt;
    }
    int fd = -1;
    BIO_get_fd(bio, &fd);
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + hostPort_ +
                                "\r\nCache-Control: no-cache\r\nPragma: no-cache\r\nConnection: close\r\n\r\n";
    if (BIO_write(bio, request.data(), static_cast<int>(request.size())) != static_cast<int>(request.size())) {
      error = "no se pudo enviar la peticion";
      return std::nullopt;
    }
    std::string response;
    std::array<char, 65536> buffer;
    for (;;) {
      const int got = BIO_read(bio, buffer.data(), static_cast<int>(buffer.size()));
      if (got <= 0) break;
      response.append(buffer.data(), static_cast<std::size_t>(got));
      if (response.size() > limit + 65536) {
        error = "supera " + std::to_string(limit) + " bytes";
        return std::nullopt;
      }
    }
    ERR_clear_error();
    const std::size_t headerEnd = response.find("\r\n\r\n");
    if (headerEnd == std::string::npos || headerEnd < 12 || !response.starts_with("HTTP/1.")) {
      error = "respuesta HTTP incompleta";
      return std::nullopt;
    }
    const std::string status = response.substr(9, 3);
    if (status != "200") {
      error = "HTTP " + response.substr(9, response.find("\r\n") - 9);
      return std::nullopt;
    }
    const std::string headers = asciiLower(response.substr(0, headerEnd));
    std::string body = response.substr(headerEnd + 4);
    if (headers.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
      std::string plain;
      std::size_t at = 0;
      for (;;) {
        const std::size_t lineEnd = body.find("\r\n", at);
        if (lineEnd == std::string::npos) break;
        const std::size_t size = std::stoul(body.substr(at, lineEnd - at), nullptr, 16);
        if (size == 0) break;
        plain += body.substr(lineEnd + 2, size);
        at = lineEnd + 2 + size + 2;
      }
      body = std::move(plain);
    } else if (const std::size_t cl = headers.find("\r\ncontent-length:"); cl != std::string::npos) {
      const std::uint64_t length = std::stoull(headers.substr(cl + 17));
      if (body.size() < length) {
        error = "respuesta cortada";
        return std::nullopt;
      }
      body.resize(static_cast<std::size_t>(length));
    }
    if (body.size() > limit) {
      error = "supera " + std::to_string(limit) + " bytes";
      return std::nullopt;
    }
    return body;
  }

  SSL_CTX* ctx_ = nullptr;
  std::string hostPort_, host_, port_, prefix_;
};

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

std::string shellQuote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The release's scripts and the bootstrap, parsed by PowerShell's own parser
// as both clients do before they trust them. Returns "file: message" lines.
std::vector<std::string> parseCheck(const std::string& pwsh, const std::map<std::string, std::string>& scripts,
                                    std::string& failure) {
  std::string pattern = (fs::temp_directory_path() / "nivra-verify-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    failure = "no se pudo crear una carpeta temporal";
    return {};
  }
  const fs::path dir(pattern);
  for (const auto& [name, text] : scripts) writeFileBytes((dir / name).string(), text);
  const fs::path checker = dir / "check.ps1.txt";
  writeFileBytes(checker.string(),
                 "param([string]$Dir)\n"
                 "foreach ($f in @(Get-ChildItem -LiteralPath $Dir -Filter '*.ps1' | Sort-Object Name)) {\n"
                 "  $t = $null; $e = $null\n"
                 "  [void][System.Management.Automation.Language.Parser]::ParseFile($f.FullName, [ref]$t, [ref]$e)\n"
                 "  if ($e.Count -gt 0) { [Console]::Out.WriteLine($f.Name + ': Error de sintaxis en ' + $f.Name + ': ' + $e[0].Message) }\n"
                 "}\n"
                 "[Console]::Out.WriteLine('fin')\n");
  const std::string command = shellQuote(pwsh) + " -NoProfile -NonInteractive -Command " +
                              shellQuote("& ([scriptblock]::Create([IO.File]::ReadAllText('" + checker.string() +
                                         "'))) -Dir '" + dir.string() + "'") +
                              " 2>&1";
  std::vector<std::string> lines;
  bool finished = false;
  if (FILE* out = popen(command.c_str(), "r")) {
    std::string line;
    char buffer[4096];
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
    if (pclose(out) != 0) finished = false;
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  if (!finished) failure = "PowerShell no completo la comprobacion de sintaxis";
  return lines;
}

class Checker {
public:
  Checker(SiteReader& site, const SiteCheckOptions& options) : site_(site), options_(options) {}

  SiteReport run() {
    if (options_.trustedKeys.empty()) {
      report_.notes.push_back("ninguna clave de confianza (UPDATE_KEY vacio o --key): no se comprobaron las firmas");
    }
    std::map<std::string, std::string> scripts;
    checkUpdater(scripts);
    checkModpack();
    if (options_.pwsh.empty()) {
      report_.notes.push_back("sin PowerShell (pwsh): no se comprobo la sintaxis de los scripts");
    } else if (!scripts.empty()) {
      std::string failure;
      for (const std::string& line : parseCheck(options_.pwsh, scripts, failure)) {
        const std::string name = line.substr(0, line.find(':'));
        find(name == "AutoUpdater-NIVRA.ps1" ? std::string(kBootstrapPath) : releasePath_ + " (" + name + ")",
             line.substr(line.find(':') + 2));
      }
      if (!failure.empty()) find("PowerShell", failure);
    }
    return std::move(report_);
  }

private:
  void find(const std::string& where, const std::string& what) { report_.findings.push_back(where + ": " + what); }

  std::optional<std::string> fetch(const std::string& path, std::uint64_t limit) {
    std::string error;
    auto data = site_.fetch(path, limit, error);
    if (!data) {
      find(path, error);
    } else {
      ++report_.filesChecked;
    }
    return data;
  }

  // What a client that trusts a key checks before it reads any field: a
  // signature by one of its keys over the exact bytes.
  void checkSignature(const std::string& path, const std::string& bytes) {
    if (options_.trustedKeys.empty()) return;
    const std::string sigPath = path + std::string(kSignatureSuffix);
    std::string error;
    const auto signature = site_.fetch(sigPath, kMaxSignatureSize, error);
    if (!signature) return find(sigPath, "sin firma (" + error + "), y los clientes confian en una clave");
    ++report_.filesChecked;
    for (const TrustedKey& key : options_.trustedKeys) {
      if (verifySignature(key, bytes, *signature)) return;
    }
    find(sigPath, "la firma no corresponde a ninguna clave de confianza");
  }

  void checkPublished(const std::string& path, const json& document) {
    if (options_.trustedKeys.empty()) return;
    const json* value = document.is_object() ? member(document, "published") : nullptr;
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

  void checkUpdater(std::map<std::string, std::string>& scripts) {
    const std::string path = "updater/version.json";
    auto text = fetch(path, kMaxJsonSize);
    if (!text) return;
    checkSignature(path, *text);
    std::string error;
    auto manifest = parseJsonText(*text, error);
    if (!manifest) return find(path, error);
    checkPublished(path, *manifest);
    const auto broken = remoteManifestFindings(*manifest);
    for (const std::string& rule : broken) find(path, rule);
    if (!broken.empty()) return;
    releasePath_ = asText(member(*manifest, "file"));

    // A download is refused at its published size already; one byte more is
    // enough to tell.
    const long long size = *asInteger(member(*manifest, "size"));
    if (auto archive = fetch(releasePath_, static_cast<std::uint64_t>(size) + 1)) {
      if (archive->size() != static_cast<std::uint64_t>(size)) {
        find(releasePath_, "mide " + std::to_string(archive->size()) + " bytes y version.json publica " +
                               std::to_string(size));
      } else if (sha(*archive) != asciiLower(asText(member(*manifest, "sha256")))) {
        find(releasePath_, "su SHA-256 no es el que publica version.json");
      } else {
        for (const std::string& rule : releaseArchiveFindings(*archive)) find(releasePath_, rule);
        collectScripts(*archive, scripts);
      }
    }
    if (auto bootstrap = fetch(kBootstrapPath, kMaxBootstrapSize)) {
      if (sha(*bootstrap) != asciiLower(asText(member(*manifest, "bootstrapSha256")))) {
        find(kBootstrapPath, "su SHA-256 no es el bootstrapSha256 de version.json");
      }
      scripts.emplace("AutoUpdater-NIVRA.ps1", *bootstrap);
    }
  }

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

  void checkModpack() {
    const std::string path = "manifest.json";
    auto text = fetch(path, kMaxJsonSize);
    if (!text) return;
    checkSignature(path, *text);
    std::string error;
    auto manifest = parseJsonText(*text, error);
    if (!manifest) return find(path, error);
    checkPublished(path, *manifest);
    for (const std::string& rule : modpackManifestFindings(*manifest)) find(path, rule);
    for (const std::string& rule : catalogueFindings(*manifest)) find(path, rule);
    const json* mods = member(*manifest, "mods");
    if (mods == nullptr || !mods->is_array()) return;
    for (const json& mod : *mods) {
      const std::string relative = asText(member(mod, "relativePath"));
      const std::string digest = asciiLower(asText(member(mod, "sha256")));
      if (!safeRelativePath(relative) || !hexDigest(digest)) continue;  // already a finding
      auto jar = fetch(relative, kMaxJarSize);
      if (!jar) continue;
      if (sha(*jar) != digest) {
        find(relative, "su SHA-256 no es el que publica manifest.json");
        continue;
      }
      // The application tells its own JARs by their mod id.
      std::string id;
      try {
        id = readJarMetadata(*jar).id;
      } catch (const std::exception& e) {
        find(relative, e.what());
        continue;
      }
      if (asciiLower(id) != asciiLower(asText(member(mod, "id")))) {
        find(relative, "el JAR declara el id " + id + " y manifest.json " + asText(member(mod, "id")));
      }
    }
  }

  SiteReader& site_;
  const SiteCheckOptions& options_;
  SiteReport report_;
  std::string releasePath_;
};

bool executable(const fs::path& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

}  // namespace

std::unique_ptr<SiteReader> openSite(const std::string& address) {
  const std::string lower = asciiLower(address.substr(0, 8));
  if (lower.starts_with("http://")) throw std::runtime_error("los clientes solo usan https: " + address);
  if (lower == "https://") return std::make_unique<HttpsSite>(address);
  if (!fs::is_directory(address)) throw std::runtime_error("no es una carpeta: " + address);
  return std::make_unique<FolderSite>(address);
}

SiteReport verifySite(SiteReader& site, const SiteCheckOptions& options) { return Checker(site, options).run(); }

std::string findPwsh(const std::string& toolPath) {
  // Set, it is the only choice: empty means no PowerShell at all.
  if (const char* chosen = std::getenv("NIVRA_PWSH"); chosen != nullptr) return executable(chosen) ? chosen : "";
  std::error_code ignored;
  for (fs::path dir : {fs::weakly_canonical(toolPath, ignored).parent_path(), fs::current_path(ignored)}) {
    for (; !dir.empty(); dir = dir.parent_path()) {
      if (executable(dir / ".tools/pwsh/pwsh")) return (dir / ".tools/pwsh/pwsh").string();
      if (dir == dir.parent_path()) break;
    }
  }
  if (const char* path = std::getenv("PATH")) {
    std::string list = path;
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
