/*
 * Turns the JSON library's parse exceptions into Error values and adds quoting and lower-casing
 * for text.
 */
#include "json_text.h"

namespace nivra {

Result<nlohmann::json> parseJsonObject(std::string_view text) {
  // substr clips at the end, so a text shorter than three bytes just compares unequal.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return Error("JSON con marca de orden de bytes");
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what());
  }
  if (!value.is_object()) return Error("el JSON no es un objeto");
  return value;
}

std::string jsonQuote(std::string_view text) {
  // By default dump throws on invalid UTF-8; the replace handler writes U+FFFD instead.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string asciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // Bytes above 0x7F stay as they are, so UTF-8 text remains intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace nivra
