// Where verify-site reads a site from: a folder, or an https:// address
// through libcurl.
#include <arpa/inet.h>
#include <openssl/x509_vfy.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "../../installer/json_text.h"
#include "curl_https.h"
#include "site_check.h"
#include "site_rules.h"

namespace nivra::pack {
namespace {

namespace fs = std::filesystem;

std::string tooLong(std::uint64_t limit) { return "supera " + std::to_string(limit) + " bytes"; }

class FolderSite final : public SiteReader {
public:
  explicit FolderSite(std::string root) : root_(std::move(root)) {}

  void fetch(std::vector<SiteFile>& files, const std::function<void(SiteFile&)>& arrived) override {
    for (SiteFile& file : files) {
      read(file);
      arrived(file);
    }
  }

private:
  void read(SiteFile& file) const {
    const std::string path = root_ + "/" + file.path;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in || fs::is_directory(path)) {
      file.error = "falta en el sitio";
      return;
    }
    const auto size = static_cast<std::uint64_t>(in.tellg());
    if (size > file.limit) {
      file.error = tooLong(file.limit);
      return;
    }
    std::string data(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    in.read(data.data(), static_cast<std::streamsize>(size));
    if (!in) {
      file.error = "no se puede leer";
      return;
    }
    file.data = std::move(data);
  }

  std::string root_;
};

// A black-holed server fails at the connect bound. A whole answer gets 30 s,
// and a second more per MiB its file may hold, so that a large mod on a
// slow line, sharing it with the other requests, is not taken for a trickle.
constexpr long kConnectSeconds = 10;
constexpr long kAnswerSeconds = 30;
long answerSeconds(std::uint64_t limit) { return kAnswerSeconds + static_cast<long>(limit >> 20); }

// Requests at once on one HTTP/2 connection. Over HTTP/1.1 the one
// connection carries one request at a time, and a request queued behind the
// others would spend its time bound waiting: there they go one by one.
constexpr int kStreams = 8;

// GET requests over TLS 1.2 or later with the system's trust store
// (SSL_CERT_FILE and SSL_CERT_DIR honoured) and the host name checked: one
// connection to the host kept alive for every file, redirects not followed,
// as the clients follow none.
class HttpsSite final : public SiteReader {
public:
  explicit HttpsSite(const std::string& base) {
    initCurl();
    base_ = base;
    while (base_.ends_with('/')) base_.pop_back();
    // libcurl would take "https:///x" for the host x.
    if (base_.size() <= 8 || base_[8] == '/') throw std::runtime_error("direccion https sin servidor: " + base);
    CURLU* url = curl_url();
    char* host = nullptr;
    char* port = nullptr;
    if (url == nullptr) throw std::runtime_error("libcurl no disponible");
    const bool valid = curl_url_set(url, CURLUPART_URL, base_.c_str(), 0) == CURLUE_OK;
    const bool parsed = valid && curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr &&
                        *host != '\0' && curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
    if (parsed) {
      hostPort_ = std::string(host) + ":" + port;
      std::string bare = host;
      if (bare.starts_with('[')) bare = bare.substr(1, bare.size() - 2);
      unsigned char address[sizeof(in6_addr)];
      ipHost_ = inet_pton(AF_INET, bare.c_str(), address) == 1 || inet_pton(AF_INET6, bare.c_str(), address) == 1;
    }
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(url);
    // A space, say, where the address must be percent-encoded.
    if (!valid) throw std::runtime_error("direccion https no valida: " + base);
    if (!parsed) throw std::runtime_error("direccion https sin servidor: " + base);
    multi_ = curl_multi_init();
    if (multi_ == nullptr) throw std::runtime_error("libcurl no disponible");
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 1L);
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    headers_ = curl_slist_append(headers_, "Cache-Control: no-cache");
    headers_ = curl_slist_append(headers_, "Pragma: no-cache");
  }

  ~HttpsSite() override {
    curl_multi_cleanup(multi_);
    curl_slist_free_all(headers_);
  }

  void fetch(std::vector<SiteFile>& files, const std::function<void(SiteFile&)>& arrived) override {
    std::map<CURL*, std::unique_ptr<Transfer>> running;
    std::size_t next = 0;
    for (;;) {
      while (next < files.size() && running.size() < static_cast<std::size_t>(window_)) {
        auto transfer = std::make_unique<Transfer>(*this, files[next++]);
        running.emplace(transfer->easy, std::move(transfer));
      }
      if (running.empty()) return;
      int active = 0;
      if (curl_multi_perform(multi_, &active) != CURLM_OK) throw std::runtime_error("libcurl fallo");
      bool finished = false;
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        const auto found = running.find(message->easy_handle);
        if (found == running.end()) continue;
        const std::unique_ptr<Transfer> transfer = std::move(found->second);
        running.erase(found);
        transfer->finish(message->data.result);
        finished = true;
        arrived(transfer->file);
      }
      if (!finished) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

private:
  struct Transfer {
    Transfer(HttpsSite& site, SiteFile& file) : site(site), file(file), easy(curl_easy_init()) {
      if (easy == nullptr) throw std::runtime_error("libcurl no disponible");
      const std::string url = site.base_ + "/" + encodeRepositoryPath(file.path);
      setHttpsGet(easy, url);
      curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
      curl_easy_setopt(easy, CURLOPT_TIMEOUT, answerSeconds(file.limit));
      curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, site.headers_);
      curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
      curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
      curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Transfer::onConnected);
      curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
      if (curl_multi_add_handle(site.multi_, easy) != CURLM_OK) {
        curl_easy_cleanup(easy);
        throw std::runtime_error("libcurl fallo");
      }
    }

    ~Transfer() {
      curl_multi_remove_handle(site.multi_, easy);
      curl_easy_cleanup(easy);
    }

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // What the system said of the connection's last failed read or write:
    // none when it was libcurl that refused what it read.
    long osError() const {
      long error = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &error);
      return error;
    }

    long status() const {
      long code = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
      return code;
    }

    // The last status line's code and reason, as "HTTP 404 Not Found".
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
      const std::string_view line(data, size * count);
      if (std::string status = statusLineOf(line); !status.empty()) {
        static_cast<Transfer*>(self)->statusLine = status;
      } else if (line == "\r\n" || line == "\n") {
        // The blank line that ends a final answer's headers; an interim
        // 1xx answer has its own.
        auto& transfer = *static_cast<Transfer*>(self);
        if (transfer.status() >= 200) transfer.headersEnded = true;
      }
      return size * count;
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
      auto& transfer = *static_cast<Transfer*>(self);
      const std::size_t bytes = size * count;
      return appendBody(transfer.easy, transfer.body, data, bytes, transfer.file.limit, transfer.overLimit) ? bytes : CURL_WRITEFUNC_ERROR;
    }

    static int onConnected(void* self, char*, char*, int, int) {
      static_cast<Transfer*>(self)->connected = true;
      return CURL_PREREQFUNC_OK;
    }

    void finish(CURLcode result) {
      long version = 0;
      curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
      if (version == CURL_HTTP_VERSION_2_0) site.window_ = kStreams;
      const long code = status();
      if (overLimit) {
        file.error = tooLong(file.limit);
      } else if ((result == CURLE_PARTIAL_FILE || result == CURLE_GOT_NOTHING) && code != 0 && !headersEnded) {
        // A status line, and the connection gone before its headers ended.
        file.error = "respuesta HTTP incompleta";
      } else if (code >= 300 && code < 400) {
        char* target = nullptr;
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target);
        file.error = statusLine;
        if (target != nullptr) file.error += " hacia " + std::string(target) + ": los clientes no siguen redirecciones";
      } else if (code != 0 && code != 200) {
        file.error = statusLine;
      } else if (result == CURLE_OK && code == 200) {
        file.data = std::move(body);
      } else {
        file.error = failure(result, code);
      }
    }

    std::string failure(CURLcode result, long code) const {
      if (result == CURLE_PEER_FAILED_VERIFICATION) {
        long verify = X509_V_OK;
        curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
        // libcurl checks the name itself once OpenSSL took the chain, and
        // leaves no reason of OpenSSL's when the name is what fails.
        if (verify == X509_V_OK || verify == X509_V_ERR_UNSPECIFIED) {
          verify = site.ipHost_ ? X509_V_ERR_IP_ADDRESS_MISMATCH : X509_V_ERR_HOSTNAME_MISMATCH;
        }
        return std::string("certificado rechazado: ") + X509_verify_cert_error_string(verify);
      }
      // A trust store that cannot be read trusts nothing: no certificate
      // can be checked against it.
      if (result == CURLE_SSL_CACERT_BADFILE) {
        return std::string("certificado rechazado: ") +
               X509_verify_cert_error_string(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
      }
      if (!connected) return "no se pudo conectar con " + site.hostPort_;
      if (result == CURLE_OPERATION_TIMEDOUT) {
        return "sin respuesta completa en " + std::to_string(answerSeconds(file.limit)) + " s";
      }
      // Past the headers, a connection that ends or breaks before the body
      // does cuts the answer short.
      if (result == CURLE_PARTIAL_FILE || (headersEnded && result == CURLE_RECV_ERROR && osError() != 0)) {
        return "respuesta cortada";
      }
      if (code == 0) return "respuesta HTTP incompleta";
      return "respuesta HTTP danada";  // framing libcurl refused: a chunk size that is no number, say
    }

    HttpsSite& site;
    SiteFile& file;
    CURL* easy;
    std::string body;
    std::string statusLine;
    bool overLimit = false;
    bool connected = false;
    bool headersEnded = false;
  };

  std::string base_, hostPort_;
  bool ipHost_ = false;
  CURLM* multi_ = nullptr;
  curl_slist* headers_ = nullptr;
  // One request at a time until a connection shows it can carry more.
  int window_ = 1;
};

}  // namespace

std::unique_ptr<SiteReader> openSite(const std::string& address) {
  const std::string lower = asciiLower(address.substr(0, 8));
  if (lower.starts_with("http://")) throw std::runtime_error("los clientes solo usan https: " + address);
  if (lower == "https://") return std::make_unique<HttpsSite>(address);
  if (!fs::is_directory(address)) throw std::runtime_error("no es una carpeta: " + address);
  return std::make_unique<FolderSite>(address);
}

}  // namespace nivra::pack
