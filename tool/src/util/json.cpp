#include "util/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/json_direct.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace qp {

namespace {

// The deepest nesting of arrays and objects a document may have. Nothing we
// read comes near it; a deeper document is refused while it is read, so no
// later step (copying, writing, destroying) recurses that far.
constexpr std::size_t kMaxJsonDepth = 256;

// The library's message without anything of the input: where (line and
// column) and what (the lexer's or parser's words). Its texts quote the last
// token read ("last read: '...'", "number overflow parsing '...'"); those
// quotes are cut out, and if a long token still shows, only "syntax error" is kept.
template <class Exception>
std::string describeFault(const Exception& ex, const std::string& lastToken) {
  std::string what = ex.what();
  if (auto close = what.find("] "); close != std::string::npos) what.erase(0, close + 2);
  if (what.starts_with("parse error")) {
    if (auto colon = what.find(": "); colon != std::string::npos) what.erase(0, colon + 2);
  }
  if (what.starts_with("number overflow")) return "number overflow";
  const std::string quoted = "; last read: '" + lastToken + "'";
  for (auto at = what.find(quoted); at != std::string::npos; at = what.find(quoted)) what.erase(at, quoted.size());
  if (lastToken.size() >= 4 && what.find(lastToken) != std::string::npos) what = "syntax error";
  return what;
}

// "line L, column C" of the byte the reader stopped at (both counted from 1).
std::string positionText(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::string_view before = text.substr(0, offset);
  size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  size_t lineStart = before.rfind('\n');
  size_t column = lineStart == std::string_view::npos ? offset : offset - lineStart - 1;
  return fmt::format("line {}, column {}", line, std::max<size_t>(column, 1));
}

// Builds the ordered document the way nlohmann's own DOM parser does, except
// that an object's members are appended rather than looked up one by one: the
// ordered object finds keys by a linear search, which made reading an object
// of n members cost n² comparisons (the relay's state file holds thousands).
// Repeated keys are merged at the end of their object, as the library does:
// the last value wins, in the place of the first.
class OrderedBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  OrderedBuilder(Json& root, std::string_view text) : root_(root), text_(text) {}

  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(number_integer_t v) { return value(v); }
  bool number_unsigned(number_unsigned_t v) { return value(v); }
  bool number_float(number_float_t v, const string_t&) { return value(v); }
  bool string(string_t& v) { return value(std::move(v)); }
  bool binary(binary_t& v) { return value(Json::binary(std::move(v))); }
  bool start_object(std::size_t) {
    if (!roomForOneMore()) return false;
    stack_.push_back(place(Json::object()));
    return true;
  }
  bool key(string_t& k) {
    auto& members = static_cast<Json::object_t::Container&>(stack_.back()->get_ref<Json::object_t&>());
    if (members.size() == members.capacity()) growMembers(members);
    members.emplace_back(std::move(k), nullptr);
    member_ = &members.back().second;
    return true;
  }
  bool end_object() {
    mergeRepeatedKeys(*stack_.back());
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (!roomForOneMore()) return false;
    stack_.push_back(place(Json::array()));
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& lastToken, const Exception& ex) {
    error_ = positionText(text_, position) + ": " + describeFault(ex, lastToken);
    return false;
  }

  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  // Refuses the container that would go deeper than kMaxJsonDepth, which
  // ends the reading there.
  bool roomForOneMore() {
    if (stack_.size() < kMaxJsonDepth) return true;
    error_ = fmt::format("nested deeper than {} levels", kMaxJsonDepth);
    return false;
  }

  template <class T>
  bool value(T&& v) {
    place(Json(std::forward<T>(v)));
    return true;
  }
  // Puts a value where the document expects the next one; the pointer stays
  // valid while the value is open, as only the innermost container grows.
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *member_ = std::move(v);
    return member_;
  }

  static void mergeRepeatedKeys(Json& obj) {
    auto& members = static_cast<Json::object_t::Container&>(obj.get_ref<Json::object_t&>());
    if (members.size() < 2 || !hasRepeatedKey(members)) return;
    Json::object_t::Container merged;
    merged.reserve(members.size());
    std::unordered_map<std::string_view, size_t> at;
    for (auto& [k, v] : members) {
      auto it = at.find(k);
      if (it == at.end()) {
        merged.emplace_back(k, std::move(v));
        at.emplace(merged.back().first, merged.size() - 1);
      } else {
        merged[it->second].second = std::move(v);
      }
    }
    members.swap(merged);
  }

  Json& root_;
  std::string_view text_;
  std::vector<Json*> stack_;
  Json* member_ = nullptr;
  std::string error_;
};

Result<Json> parseValid(std::string_view text) {
  Json root;
  OrderedBuilder builder(root, text);
  if (!Json::sax_parse(text, &builder)) return unexpected(makeError(builder.error()));
  return root;
}

// The code unit of a "\uXXXX" escape starting at i, if there is one.
std::optional<unsigned> escapedUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return std::nullopt;
  unsigned v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int d = hexDigitValue(s[k]);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return v;
}

bool isNumberChar(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// A number token the library would refuse as too large for a double.
bool overflowsDouble(std::string_view token) {
  std::string copy(token);
  char* end = nullptr;
  double d = std::strtod(copy.c_str(), &end);
  return end == copy.c_str() + copy.size() && std::isinf(d);
}

// Rewrites what a lenient reader accepts and the library does not: invalid
// escapes become \uFFFD, raw control characters in strings are escaped, and
// numbers beyond a double become null. Returns nullopt when nothing changed.
std::optional<std::string> mendJson(std::string_view s) {
  static constexpr std::string_view kReplacement = "\\uFFFD";
  std::string out;
  out.reserve(s.size() + 16);
  bool changed = false;
  bool inString = false;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (!inString) {
      if (c == '"') {
        inString = true;
        out.push_back(c);
        ++i;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        size_t end = i;
        while (end < s.size() && isNumberChar(s[end])) ++end;
        std::string_view token = s.substr(i, end - i);
        if (overflowsDouble(token)) {
          out += "null";
          changed = true;
        } else {
          out.append(token);
        }
        i = end;
      } else {
        out.push_back(c);
        ++i;
      }
      continue;
    }
    if (c == '"') {
      inString = false;
      out.push_back(c);
      ++i;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
      changed = true;
      ++i;
    } else if (c != '\\') {
      out.push_back(c);
      ++i;
    } else if (i + 1 < s.size() && std::string_view("\"\\/bfnrt").find(s[i + 1]) != std::string_view::npos) {
      out.append(s.substr(i, 2));
      i += 2;
    } else if (auto unit = escapedUnit(s, i)) {
      if (*unit >= 0xD800 && *unit <= 0xDBFF) {
        auto low = escapedUnit(s, i + 6);
        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
          out.append(s.substr(i, 12));
          i += 12;
        } else {
          out += kReplacement;
          changed = true;
          i += 6;
        }
      } else if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
        out += kReplacement;
        changed = true;
        i += 6;
      } else {
        out.append(s.substr(i, 6));
        i += 6;
      }
    } else {
      // A backslash before anything else: the escape, with what it claimed of
      // the next ASCII character or partial "\u" digits, reads as one U+FFFD.
      size_t end = i + 1;
      if (end < s.size() && s[end] == 'u') {
        ++end;
        while (end < s.size() && end < i + 6 && hexDigitValue(s[end]) >= 0) ++end;
      } else if (end < s.size() && static_cast<unsigned char>(s[end]) < 0x80 && s[end] != '"') {
        ++end;
      }
      out += kReplacement;
      changed = true;
      i = end;
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

Result<Json> parseLenient(std::string_view text) {
  auto first = parseValid(text);
  if (first) return first;
  auto mended = mendJson(text);
  if (!mended) return first;
  return parseValid(*mended);
}

}  // namespace

void growMembers(Json::object_t::Container& members) {
  Json::object_t::Container grown;
  grown.reserve(members.size() < 4 ? 8 : members.size() * 2);
  for (auto& [k, v] : members) grown.emplace_back(k, std::move(v));
  members.swap(grown);
}

bool hasRepeatedKey(const Json::object_t::Container& members) {
  // A record's dozen keys are compared pairwise faster than they are hashed.
  if (members.size() <= 32) {
    for (size_t i = 1; i < members.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (members[i].first == members[j].first) return true;
      }
    }
    return false;
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(members.size());
  for (const auto& m : members) {
    if (!seen.insert(m.first).second) return true;
  }
  return false;
}

std::string dumpCompact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dumpIndented(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

Result<Json> parseJsonWithLibrary(std::string_view text) {
  try {
    if (validUtf8(text)) return parseLenient(text);
    return parseLenient(sanitizeUtf8(text));
  } catch (const std::exception&) {
    // The library's texts may quote the input; this one never does.
    return unexpected(makeError("could not read the JSON"));
  }
}

Result<Json> parseJson(std::string_view text) {
  // The usual forms are read directly; the library's reader decides the rest.
  if (validUtf8(text)) {
    if (auto direct = readPlainJson(text, kMaxJsonDepth)) return std::move(*direct);
  }
  return parseJsonWithLibrary(text);
}

const Json* jsonMember(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end()) return nullptr;
  return &*it;
}

std::string jsonString(const Json& obj, std::string_view key, std::string fallback) {
  const Json* v = jsonMember(obj, key);
  if (v == nullptr || !v->is_string()) return fallback;
  return v->get<std::string>();
}

std::optional<long long> jsonInteger(const Json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<unsigned long long>();
    if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
    return static_cast<long long>(u);
  }
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    // Beyond 2^53 a double no longer tells which integer the text held; the
    // range check comes before any cast.
    double d = v.get<double>();
    constexpr double kExact = 9007199254740992.0;
    if (!(d >= -kExact && d <= kExact) || std::trunc(d) != d) return std::nullopt;
    return static_cast<long long>(d);
  }
  return std::nullopt;
}

long long jsonInt(const Json& obj, std::string_view key, long long fallback) {
  const Json* v = jsonMember(obj, key);
  if (v == nullptr) return fallback;
  return jsonInteger(*v).value_or(fallback);
}

bool jsonBool(const Json& obj, std::string_view key, bool fallback) {
  const Json* v = jsonMember(obj, key);
  if (v == nullptr || !v->is_boolean()) return fallback;
  return v->get<bool>();
}

}  // namespace qp
