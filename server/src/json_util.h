#pragma once
// JSON in and out of the server: output keeps field order and never fails on bad UTF-8;
// input tolerates bad UTF-8 by replacing it.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace server {

using Json = nlohmann::ordered_json;

// Compact text; invalid UTF-8 inside strings is written as U+FFFD.
std::string dumpJson(const Json& j);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string sanitizeUtf8(std::string_view in);

// Parses text as JSON after sanitising it; nothing when it is not JSON.
std::optional<Json> parseJsonLenient(std::string_view text);

// Small readers that treat a missing or mistyped member as absent.
std::string jsonString(const Json& obj, const char* key, const std::string& fallback = "");
std::optional<std::int64_t> jsonInt(const Json& obj, const char* key);
std::optional<bool> jsonBool(const Json& obj, const char* key);

}  // namespace server
