/*
 * Turns JSON text into a document in one pass, and gives up at the first thing it does not take.
 * readPlainJson() makes a Reader, whose document() calls value(); that picks a method by the first
 * byte, and object() and array() call it back for what they hold. The methods share the cursor
 * at_, which moves forward and is not set back. A false therefore leaves the cursor and the
 * half-built output as they are, and each caller has to pass it straight up.
 */
#include "util/json_direct.h"

#include <cstdint>
#include <string>

#include "util/strings.h"
#include "util/utf8.h"

namespace qp {
namespace {

// A cursor over the text that gives up (false) at anything unusual. Nesting
// recurses, bounded by maxDepth.
class Reader {
 public:
  Reader(std::string_view s, size_t maxDepth) : s_(s), maxDepth_(maxDepth) {}

  std::optional<Json> document() {
    Json root;
    if (!value(root, 0)) return std::nullopt;
    space();
    // Text left over after the value and its trailing whitespace refuses the whole document, as in
    // "[] x".
    if (at_ != s_.size()) return std::nullopt;
    return root;
  }

 private:
  bool value(Json& out, size_t depth) {
    space();
    if (at_ >= s_.size()) return false;
    switch (s_[at_]) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        std::string t;
        if (!text(t)) return false;
        out = std::move(t);
        return true;
      }
      case 't':
        return word("true") && (out = true, true);
      case 'f':
        return word("false") && (out = false, true);
      case 'n':
        return word("null") && (out = nullptr, true);
      default:
        return integer(out);
    }
  }

  bool object(Json& out, size_t depth) {
    // value() passes depth + 1, so the outermost container is at depth 1: with maxDepth 3,
    // "[[[]]]" is read and a fourth level is refused. The test comes before any recursion, which
    // bounds the stack used.
    if (depth > maxDepth_) return false;
    ++at_;
    out = Json::object();
    // The cast reaches the vector under the ordered map, so members are appended without the
    // search for an equal key that the map's own insertion makes. Repeated keys thus get in, and
    // the check at the end has to find them.
    auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
    if (take('}')) return true;
    do {
      space();
      std::string key;
      if (!text(key) || !take(':')) return false;
      if (members.size() == members.capacity()) growMembers(members);
      members.emplace_back(std::move(key), nullptr);
      // The member is filled in place. Nested calls grow their own containers and not this one, so
      // the reference holds until value() returns.
      if (!value(members.back().second, depth)) return false;
    } while (take(','));
    // The library's reader keeps the last of repeated keys in the place of the first.
    return take('}') && !hasRepeatedKey(members);
  }

  bool array(Json& out, size_t depth) {
    if (depth > maxDepth_) return false;
    ++at_;
    out = Json::array();
    if (take(']')) return true;
    // After a comma a value must follow: in "[1,]" value() meets the bracket, integer() finds no
    // digits and the array is refused.
    do {
      out.push_back(nullptr);
      if (!value(out.back(), depth)) return false;
    } while (take(','));
    return take(']');
  }

  // A string at the cursor: plain runs copied whole, the standard escapes
  // decoded; a raw control character or a lone surrogate gives up.
  bool text(std::string& out) {
    if (at_ >= s_.size() || s_[at_] != '"') return false;
    ++at_;
    for (;;) {
      size_t run = at_;
      while (at_ < s_.size()) {
        // Unsigned, because bytes of 0x80 and above would be negative as a signed char and pass
        // for control characters, ending the run at the first "é".
        auto c = static_cast<unsigned char>(s_[at_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++at_;
      }
      out.append(s_.data() + run, at_ - run);
      // The run ended at the end of the text, a control character, a quote or a backslash. The
      // first two give up here, so the next line tells just the other two apart.
      if (at_ >= s_.size() || static_cast<unsigned char>(s_[at_]) < 0x20) return false;
      if (s_[at_++] == '"') return true;
      if (!escape(out)) return false;
    }
  }

  bool escape(std::string& out) {
    if (at_ >= s_.size()) return false;
    char c = s_[at_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    auto unit = hex4();
    // A low surrogate cannot come first; a high one must be followed at once by an escaped low
    // one.
    if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return false;
    std::uint32_t cp = *unit;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (at_ + 2 > s_.size() || s_[at_] != '\\' || s_[at_ + 1] != 'u') return false;
      at_ += 2;
      auto low = hex4();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
    }
    appendUtf8(out, static_cast<char32_t>(cp));
    return true;
  }

  std::optional<std::uint32_t> hex4() {
    if (at_ + 4 > s_.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      int d = hexDigitValue(s_[at_ + static_cast<size_t>(i)]);
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    at_ += 4;
    return v;
  }

  // An integer as the library types it: unsigned without a sign, signed with one.
  bool integer(Json& out) {
    bool negative = s_[at_] == '-';
    if (negative) ++at_;
    size_t from = at_;
    std::uint64_t v = 0;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') v = v * 10 + static_cast<unsigned>(s_[at_++] - '0');
    size_t digits = at_ - from;
    // Eighteen digits stay below 10^18, which fits a signed 64-bit integer, so the negation below
    // cannot overflow. A longer run may have wrapped v, but its value is dropped here. "0" passes,
    // "01" does not.
    if (digits == 0 || digits > 18 || (digits > 1 && s_[from] == '0')) return false;
    // Other trailing characters are left to the caller: "[12x]" gives 12 here, then array() finds
    // neither a comma nor a bracket.
    if (at_ < s_.size() && (s_[at_] == '.' || s_[at_] == 'e' || s_[at_] == 'E')) return false;
    if (negative) {
      out = -static_cast<std::int64_t>(v);
    } else {
      out = v;
    }
    return true;
  }

  bool word(std::string_view w) {
    if (s_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  bool take(char c) {
    space();
    if (at_ >= s_.size() || s_[at_] != c) return false;
    ++at_;
    return true;
  }
  void space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t')) ++at_;
  }

  std::string_view s_;
  size_t maxDepth_;
  size_t at_ = 0;
};

}  // namespace

std::optional<Json> readPlainJson(std::string_view text, std::size_t maxDepth) {
  try {
    // An exception on the way, such as a failed allocation, is also answered with nullopt.
    return Reader(text, maxDepth).document();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace qp
