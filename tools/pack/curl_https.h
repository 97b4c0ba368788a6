// What both of nivra-pack's libcurl clients ask of a request: a GET over
// https only, with TLS 1.2 or later and the peer and its name checked
// against the system's trust store (SSL_CERT_FILE and SSL_CERT_DIR
// honoured), and a body kept whole up to a bound.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace nivra::pack {

// libcurl's global set-up, once per process.
void initCurl();

// The options above on an easy handle for url; redirects, time bounds and
// callbacks are the caller's.
void setHttpsGet(CURL* easy, const std::string& url);

// A status line of the answer as "HTTP 404 Not Found"; empty for any other
// header line.
std::string statusLineOf(std::string_view line);

// Appends a piece of a 200 answer's body, reserving the announced length
// first. False, so that the transfer stops, for any other answer, and for a
// body that would pass limit (overLimit is then set).
bool appendBody(CURL* easy, std::string& body, const char* data, std::size_t bytes, std::uint64_t limit, bool& overLimit);

}  // namespace nivra::pack
