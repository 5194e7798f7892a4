#pragma once
// JSON in and out. Output keeps field order, never escapes "<", ">" or "&", and
// writes invalid UTF-8 as U+FFFD. Input is lenient about invalid UTF-8.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace qp {

using Json = nlohmann::ordered_json;

[[nodiscard]] std::string dumpCompact(const Json& value);
// Two-space indentation, no trailing newline.
[[nodiscard]] std::string dumpIndented(const Json& value);
// Parses after replacing invalid UTF-8. Input the library refuses but a lenient
// reader takes is mended first: an invalid escape (a lone surrogate, "\q")
// reads as U+FFFD, a raw control character in a string as itself, and a number
// beyond the range of a double as null. The error says where and what went
// wrong ("line 3, column 7: syntax error while parsing object - invalid
// literal") and never quotes the input; the caller names the source.
[[nodiscard]] Result<Json> parseJson(std::string_view text);
// The same reading by the library's reader alone, without the direct path
// that takes the usual forms: for the tests and fuzzers that compare the two.
[[nodiscard]] Result<Json> parseJsonWithLibrary(std::string_view text);

// Makes room for more members of an object being built. A member's key is
// const, so the vector's own growth would copy every value added so far,
// whole documents included; this moves them instead.
void growMembers(Json::object_t::Container& members);
// Whether an object's members name one key twice.
[[nodiscard]] bool hasRepeatedKey(const Json::object_t::Container& members);

// Lenient field readers: a missing key, null or a value of another type gives the fallback.
[[nodiscard]] std::string jsonString(const Json& obj, std::string_view key, std::string fallback = {});
// A number outside the 64-bit range or with a fraction counts as missing.
[[nodiscard]] long long jsonInt(const Json& obj, std::string_view key, long long fallback = 0);
// The value as a 64-bit integer when it is a number that is one exactly.
[[nodiscard]] std::optional<long long> jsonInteger(const Json& value);
[[nodiscard]] bool jsonBool(const Json& obj, std::string_view key, bool fallback = false);
[[nodiscard]] const Json* jsonMember(const Json& obj, std::string_view key);

}  // namespace qp
