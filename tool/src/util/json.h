#pragma once
// JSON in and out. Output keeps field order, never escapes "<", ">" or "&", and
// writes invalid UTF-8 as U+FFFD. Input is lenient about invalid UTF-8.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/error.h"

namespace qp {

using Json = nlohmann::ordered_json;

[[nodiscard]] std::string dumpCompact(const Json& value);
// Two-space indentation, no trailing newline.
[[nodiscard]] std::string dumpIndented(const Json& value);
// Parses after replacing invalid UTF-8; the error carries the parser's message.
[[nodiscard]] Result<Json> parseJson(std::string_view text);

// Lenient field readers: a missing key, null or a value of another type gives the fallback.
[[nodiscard]] std::string jsonString(const Json& obj, std::string_view key, std::string fallback = {});
[[nodiscard]] long long jsonInt(const Json& obj, std::string_view key, long long fallback = 0);
[[nodiscard]] bool jsonBool(const Json& obj, std::string_view key, bool fallback = false);
[[nodiscard]] const Json* jsonMember(const Json& obj, std::string_view key);

}  // namespace qp
