/*
 * Prepares libcurl handles for https GETs and handles their answers as they arrive. initCurl has
 * to run before the first handle is made; setHttpsGet then fills the handle, and the client's
 * callbacks pass header lines to statusLineOf and pieces of the body to appendBody. The body and
 * the overLimit flag belong to the caller, so each transfer keeps its own.
 */
#include "curl_https.h"

#include <cstdlib>
#include <mutex>

namespace nivra::pack {

void initCurl() {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void setHttpsGet(CURL* easy, const std::string& url) {
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // A variable that is set but empty counts as unset, and libcurl's default bundle stays in use.
  if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle != nullptr && *bundle != '\0') {
    curl_easy_setopt(easy, CURLOPT_CAINFO, bundle);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    curl_easy_setopt(easy, CURLOPT_CAPATH, dir);
  }
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
}

std::string statusLineOf(std::string_view line) {
  if (!line.starts_with("HTTP/")) return {};
  // With no space in the line, min turns npos into the size, which leaves rest empty instead of
  // throwing.
  std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' ')) rest.remove_suffix(1);
  return "HTTP " + std::string(rest);
}

bool appendBody(CURL* easy, std::string& body, const char* data, std::size_t bytes, std::uint64_t limit, bool& overLimit) {
  // Only a 200 has a body worth reading; the status says the rest.
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  if (code != 200) return false;
  // A body of exactly limit bytes passes: with a limit of 10 and 8 held, 2 more fit and 3 stop the
  // transfer.
  if (body.size() + bytes > limit) {
    overLimit = true;
    return false;
  }
  if (body.empty()) {
    curl_off_t announced = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // libcurl gives -1 for an unknown length, and the bound keeps a server's figure from reserving
    // more than limit.
    if (announced > 0 && static_cast<std::uint64_t>(announced) <= limit) body.reserve(static_cast<std::size_t>(announced));
  }
  body.append(data, bytes);
  return true;
}

}  // namespace nivra::pack
