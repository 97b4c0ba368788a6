// The few JSON and text helpers that the bundle, the release store and the
// build tool share.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace nivra {

// Parses text that must be one JSON object. Unlike the library's default, a
// leading byte-order mark is an error: the files we read are written without
// one, and a reader that skipped it would accept what the other side refuses.
Result<nlohmann::json> parseJsonObject(std::string_view text);

// A JSON string literal for text.
std::string jsonQuote(std::string_view text);

std::string asciiLower(std::string_view text);

}  // namespace nivra
