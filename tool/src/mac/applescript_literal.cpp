#include "mac/applescript_literal.h"

#include <vector>

#include "util/utf8.h"

namespace qp {
namespace {

// Decodes one code point at i (text already valid UTF-8) and advances i.
char32_t nextCodePoint(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

}  // namespace

std::string literalText(std::string_view input) {
  std::string text = sanitizeUtf8(input);
  std::erase(text, '\0');
  return text;
}

std::string asLiteral(std::string_view input) {
  const std::string text = sanitizeUtf8(input);
  std::vector<std::string> pieces;
  std::vector<bool> quoted;
  std::string run;
  bool runOpen = false;  // something was added to the run since it was last closed
  auto closeRun = [&] {
    if (!runOpen) return;
    pieces.push_back("\"" + run + "\"");
    quoted.push_back(true);
    run.clear();
    runOpen = false;
  };
  auto addPiece = [&](std::string p) {
    closeRun();
    pieces.push_back(std::move(p));
    quoted.push_back(false);
  };
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t cp = nextCodePoint(text, i);
    switch (cp) {
      case U'"': run += "\\\""; runOpen = true; continue;
      case U'\\': run += "\\\\"; runOpen = true; continue;
      case U'\n': addPiece("linefeed"); continue;
      case U'\r': addPiece("return"); continue;
      case U'\t': addPiece("tab"); continue;
      case 0: continue;
      default: break;
    }
    if (cp < 0x20 || cp == 0x7F || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) {
      addPiece("(character id " + std::to_string(static_cast<unsigned>(cp)) + ")");
      continue;
    }
    run.append(text, start, i - start);
    runOpen = true;
  }
  closeRun();
  if (pieces.empty()) return "\"\"";
  if (pieces.size() == 1 && quoted[0]) return pieces[0];
  std::string out = "(";
  if (!quoted[0]) out += "\"\" & ";
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (k > 0) out += " & ";
    out += pieces[k];
  }
  out += ")";
  return out;
}

}  // namespace qp
