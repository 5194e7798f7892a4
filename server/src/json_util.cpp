/*
 * Turns text into JSON values and back without throwing on bad input, and reads single members by
 * type. parseJsonLenient cleans its text with sanitizeUtf8 first, as the parser would reject the
 * whole document over one bad byte.
 */
#include "json_util.h"

namespace server {

std::string dumpJson(const Json& j) { return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace); }

std::string sanitizeUtf8(std::string_view in) {
  static constexpr const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    auto c = static_cast<unsigned char>(in[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    }
    // A lone continuation byte or an impossible lead byte leaves len at 0; a sequence cut off by
    // the end of the text fails the length check before any byte past it is read.
    bool ok = len != 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      auto cc = static_cast<unsigned char>(in[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok) {
      // A character written in a longer form than it needs is refused, such as C0 AF for "/"
      // (0x2F), and so are UTF-16 surrogates.
      bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
      if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out.append(kReplacement);
      // Moves on by one byte only, so good text after a broken sequence survives: E2 82 41 gives
      // two replacements and then "A".
      ++i;
    }
  }
  return out;
}

std::optional<Json> parseJsonLenient(std::string_view text) {
  auto parsed = Json::parse(sanitizeUtf8(text), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::string jsonString(const Json& obj, const char* key, const std::string& fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

std::optional<std::int64_t> jsonInt(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  if (it->is_number_float()) return static_cast<std::int64_t>(it->get<double>());
  return it->get<std::int64_t>();
}

std::optional<bool> jsonBool(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace server
