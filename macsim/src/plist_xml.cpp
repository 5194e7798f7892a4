#include "plist_xml.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "utf8_append.h"

namespace macsim {
namespace {

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  std::expected<PlistNode, PlistError> document() {
    if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    if (!misc()) return fail();
    if (lookingAt("<?xml")) {
      if (!skipPast("?>")) return fail("Encountered unexpected EOF");
      if (!misc()) return fail();
    }
    if (lookingAt("<!DOCTYPE")) {
      if (!doctype()) return fail("Encountered unexpected EOF");
      if (!misc()) return fail();
    }
    std::string name;
    bool empty = false;
    if (!openTag(name, empty)) return fail();
    if (name != "plist") return fail("Encountered unexpected element at top level");
    if (empty) return fail("Encountered empty plist tag");
    if (!misc()) return fail();
    if (lookingAt("</plist")) return fail("Encountered empty plist tag");
    auto v = value();
    if (!v) return std::unexpected(v.error());
    if (!misc()) return fail();
    if (!closeTag("plist")) return fail();
    if (!misc()) return fail();
    if (pos_ < s_.size()) return fail("Junk after close tag");
    return v;
  }

 private:
  std::unexpected<PlistError> fail(std::string reason = {}) {
    if (reason.empty()) reason = error_.empty() ? "Encountered unexpected EOF" : error_;
    int line = 1;
    for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i) line += s_[i] == '\n';
    return std::unexpected(PlistError{reason, line});
  }
  bool setError(std::string e) {
    if (error_.empty()) error_ = std::move(e);
    return false;
  }

  bool lookingAt(std::string_view t) const { return s_.substr(pos_).starts_with(t); }
  bool skipPast(std::string_view t) {
    std::size_t at = s_.find(t, pos_);
    if (at == std::string_view::npos) {
      pos_ = s_.size();
      return false;
    }
    pos_ = at + t.size();
    return true;
  }
  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void spaces() {
    while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
  }
  // White space and comments.
  bool misc() {
    for (;;) {
      spaces();
      if (!lookingAt("<!--")) return true;
      if (!skipPast("-->")) return setError("Encountered unterminated comment");
    }
  }
  bool doctype() {
    int depth = 0;
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '[') ++depth;
      if (c == ']') --depth;
      if (c == '>' && depth <= 0) return true;
    }
    return false;
  }
  static bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
  }
  // "<name attr="v" ...>" or "<name/>".
  bool openTag(std::string& name, bool& empty) {
    if (pos_ >= s_.size()) return setError("Encountered unexpected EOF");
    if (s_[pos_] != '<' || lookingAt("</")) return setError("Encountered unexpected character");
    ++pos_;
    std::size_t start = pos_;
    while (pos_ < s_.size() && isNameChar(s_[pos_])) ++pos_;
    name = std::string(s_.substr(start, pos_ - start));
    if (name.empty()) return setError("Malformed tag");
    for (;;) {
      spaces();
      if (pos_ >= s_.size()) return setError("Encountered unexpected EOF");
      if (s_[pos_] == '>') {
        ++pos_;
        empty = false;
        return true;
      }
      if (lookingAt("/>")) {
        pos_ += 2;
        empty = true;
        return true;
      }
      std::size_t a = pos_;
      while (pos_ < s_.size() && isNameChar(s_[pos_])) ++pos_;
      if (a == pos_) return setError("Malformed tag");
      spaces();
      if (pos_ >= s_.size() || s_[pos_] != '=') return setError("Malformed tag");
      ++pos_;
      spaces();
      if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) return setError("Malformed tag");
      char q = s_[pos_++];
      std::size_t end = s_.find(q, pos_);
      if (end == std::string_view::npos) return setError("Encountered unexpected EOF");
      pos_ = end + 1;
    }
  }
  bool closeTag(std::string_view name) {
    if (!lookingAt("</")) {
      if (pos_ >= s_.size()) return setError("Encountered unexpected EOF");
      return setError("Encountered mismatched tag");
    }
    pos_ += 2;
    if (s_.substr(pos_, name.size()) != name) return setError("Encountered mismatched tag");
    pos_ += name.size();
    spaces();
    if (pos_ >= s_.size() || s_[pos_] != '>') return setError("Encountered mismatched tag");
    ++pos_;
    return true;
  }
  // Character data up to "</", with entities decoded.
  bool content(std::string& out) {
    while (pos_ < s_.size() && s_[pos_] != '<') {
      char c = s_[pos_];
      if (static_cast<unsigned char>(c) < 0x20 && !isSpace(c)) return setError("Encountered unexpected character");
      if (c != '&') {
        out.push_back(c);
        ++pos_;
        continue;
      }
      std::size_t semi = s_.find(';', pos_);
      if (semi == std::string_view::npos || semi - pos_ > 10)
        return setError("Encountered unknown ampersand-escape sequence");
      std::string_view ent = s_.substr(pos_ + 1, semi - pos_ - 1);
      if (ent == "amp")
        out += '&';
      else if (ent == "lt")
        out += '<';
      else if (ent == "gt")
        out += '>';
      else if (ent == "quot")
        out += '"';
      else if (ent == "apos")
        out += '\'';
      else if (ent.starts_with("#")) {
        bool hex = ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X');
        std::string digits(ent.substr(hex ? 2 : 1));
        char* end = nullptr;
        unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
        if (digits.empty() || *end != '\0' || cp == 0 || cp > 0x10FFFF)
          return setError("Encountered unknown ampersand-escape sequence");
        appendUtf8(out, static_cast<std::uint32_t>(cp));
      } else {
        return setError("Encountered unknown ampersand-escape sequence");
      }
      pos_ = semi + 1;
    }
    if (pos_ >= s_.size()) return setError("Encountered unexpected EOF");
    if (lookingAt("<![CDATA[")) {
      std::size_t start = pos_ + 9;
      if (!skipPast("]]>")) return setError("Encountered unexpected EOF");
      out.append(s_.substr(start, pos_ - 3 - start));
      return content(out);
    }
    return true;
  }
  static bool validScalar(PlistNode::Kind k, const std::string& t) {
    std::string v = t;
    while (!v.empty() && isSpace(v.back())) v.pop_back();
    std::size_t i = 0;
    while (i < v.size() && isSpace(v[i])) ++i;
    v = v.substr(i);
    switch (k) {
      case PlistNode::Kind::integer: {
        if (v.empty()) return false;
        std::size_t p = (v[0] == '-' || v[0] == '+') ? 1 : 0;
        if (v.size() > p + 2 && v[p] == '0' && (v[p + 1] == 'x' || v[p + 1] == 'X')) {
          return v.find_first_not_of("0123456789abcdefABCDEF", p + 2) == std::string::npos;
        }
        return p < v.size() && v.find_first_not_of("0123456789", p) == std::string::npos;
      }
      case PlistNode::Kind::real: {
        if (v == "nan" || v == "inf" || v == "-inf" || v == "+inf") return true;
        char* end = nullptr;
        std::strtod(v.c_str(), &end);
        return !v.empty() && *end == '\0';
      }
      case PlistNode::Kind::date:
        return v.size() == 20 && v[4] == '-' && v[7] == '-' && v[10] == 'T' && v[13] == ':' && v[16] == ':' &&
               v[19] == 'Z';
      case PlistNode::Kind::data:
        return t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= \t\r\n") ==
               std::string::npos;
      default:
        return true;
    }
  }

  std::expected<PlistNode, PlistError> value() {
    std::string name;
    bool empty = false;
    if (!openTag(name, empty)) return fail();
    PlistNode n;
    if (name == "dict") {
      n.kind = PlistNode::Kind::dict;
      if (empty) return n;
      for (;;) {
        if (!misc()) return fail();
        if (lookingAt("</")) {
          if (!closeTag("dict")) return fail();
          return n;
        }
        std::size_t at = pos_;
        std::string k;
        bool kEmpty = false;
        if (!openTag(k, kEmpty)) return fail();
        if (k != "key") {
          pos_ = at;
          return fail("Found non-key inside <dict>");
        }
        std::string key;
        if (!kEmpty && (!content(key) || !closeTag("key"))) return fail();
        if (!misc()) return fail();
        if (lookingAt("</")) return fail("Value missing for key inside <dict>");
        auto v = value();
        if (!v) return v;
        n.entries.push_back(PlistEntry{std::move(key), std::move(*v)});
      }
    }
    if (name == "array") {
      n.kind = PlistNode::Kind::array;
      if (empty) return n;
      for (;;) {
        if (!misc()) return fail();
        if (lookingAt("</")) {
          if (!closeTag("array")) return fail();
          return n;
        }
        auto v = value();
        if (!v) return v;
        n.items.push_back(std::move(*v));
      }
    }
    if (name == "true" || name == "false") {
      n.kind = PlistNode::Kind::boolean;
      n.text = name;
      if (!empty && !closeTag(name)) return fail();
      return n;
    }
    static const std::pair<const char*, PlistNode::Kind> scalars[] = {{"string", PlistNode::Kind::string},
                                                                      {"integer", PlistNode::Kind::integer},
                                                                      {"real", PlistNode::Kind::real},
                                                                      {"date", PlistNode::Kind::date},
                                                                      {"data", PlistNode::Kind::data}};
    for (const auto& [tag, kind] : scalars) {
      if (name != tag) continue;
      n.kind = kind;
      if (empty) {
        if (kind == PlistNode::Kind::string || kind == PlistNode::Kind::data) return n;
        return fail("Encountered empty <" + name + ">");
      }
      std::size_t at = pos_;
      if (!content(n.text) || !closeTag(name)) return fail();
      if (!validScalar(kind, n.text)) {
        pos_ = at;
        return fail("Encountered misformatted " + name);
      }
      return n;
    }
    if (name == "key") return fail("Found key outside <dict>");
    return fail("Encountered unknown tag " + name);
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace

const PlistNode* PlistNode::find(std::string_view key) const {
  for (const auto& [k, v] : entries) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::expected<PlistNode, PlistError> parsePlistXml(std::string_view xml) { return Parser(xml).document(); }

}  // namespace macsim
