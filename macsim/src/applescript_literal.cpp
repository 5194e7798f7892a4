#include "applescript_literal.h"

#include <cstdint>

#include "utf8_append.h"

namespace macsim {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool atEnd() const { return pos_ >= s_.size(); }
  void skipSpaces() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }
  bool eat(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool eatWord(std::string_view w) {
    if (s_.substr(pos_, w.size()) != w) return false;
    std::size_t end = pos_ + w.size();
    // A constant must end at a word boundary: "tabs" is not "tab".
    if (end < s_.size() && isWordChar(s_[end])) return false;
    pos_ = end;
    return true;
  }

  // A double-quoted run; AppleScript understands \" \\ \n \r \t inside it.
  bool quoted(std::string& out) {
    if (!eat('"')) return false;
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= s_.size()) return false;
      char e = s_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        default: return false;
      }
    }
    return false;
  }

  // "(character id N)" with N a decimal Unicode scalar value.
  bool characterId(std::string& out) {
    std::size_t save = pos_;
    if (!eat('(')) return false;
    skipSpaces();
    if (!eatWord("character")) return fail(save);
    skipSpaces();
    if (!eatWord("id")) return fail(save);
    skipSpaces();
    std::uint64_t n = 0;
    std::size_t digits = 0;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      n = n * 10 + static_cast<std::uint64_t>(s_[pos_] - '0');
      ++pos_;
      if (++digits > 7) return fail(save);
    }
    if (digits == 0 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return fail(save);
    skipSpaces();
    if (!eat(')')) return fail(save);
    appendUtf8(out, static_cast<std::uint32_t>(n));
    return true;
  }

  bool piece(std::string& out) {
    skipSpaces();
    if (pos_ >= s_.size()) return false;
    if (s_[pos_] == '"') return quoted(out);
    if (s_[pos_] == '(') return characterId(out);
    if (eatWord("linefeed")) {
      out.push_back('\n');
      return true;
    }
    if (eatWord("return")) {
      out.push_back('\r');
      return true;
    }
    if (eatWord("tab")) {
      out.push_back('\t');
      return true;
    }
    return false;
  }

 private:
  static bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  bool fail(std::size_t save) {
    pos_ = save;
    return false;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::string> decodeAppleScriptLiteral(std::string_view expr) {
  Reader r(expr);
  std::string out;
  r.skipSpaces();
  if (r.eat('(')) {
    // A bracket may open a concatenation or be a lone (character id N).
    Reader probe(expr);
    probe.skipSpaces();
    std::string single;
    if (probe.characterId(single)) {
      probe.skipSpaces();
      if (probe.atEnd()) return single;
    }
    if (!r.piece(out)) return std::nullopt;
    for (;;) {
      r.skipSpaces();
      if (r.eat(')')) break;
      if (!r.eat('&')) return std::nullopt;
      if (!r.piece(out)) return std::nullopt;
    }
  } else {
    if (!r.piece(out)) return std::nullopt;
    for (;;) {
      r.skipSpaces();
      if (r.atEnd()) break;
      if (!r.eat('&')) return std::nullopt;
      if (!r.piece(out)) return std::nullopt;
    }
  }
  r.skipSpaces();
  if (!r.atEnd()) return std::nullopt;
  return out;
}

}  // namespace macsim
