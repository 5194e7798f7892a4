#include "docs/roff.h"

namespace qp {
namespace {

std::string escape(std::string_view text, bool everyDash) {
  std::string out;
  bool lineStart = true;
  char before = ' ';
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-' && (everyDash || before == ' ' || before == '-' || before == '[' || before == '(' ||
                            before == '\n' || before == '|' || before == '`')) {
      out += "\\-";
    } else {
      out += c;
    }
    // A list written without spaces ({"a","b",...}) may break after a comma.
    if (c == ',' && i + 1 < text.size() && text[i + 1] != ' ' && text[i + 1] != '\n') out += "\\:";
    lineStart = c == '\n';
    before = c;
  }
  return out;
}

}  // namespace

std::string roffText(std::string_view text) { return escape(text, false); }

std::string roffLiteral(std::string_view text) { return escape(text, true); }

}  // namespace qp
