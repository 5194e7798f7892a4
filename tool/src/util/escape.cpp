/*
 * Walks the text byte by byte, replacing control characters with visible escapes and copying other
 * bytes through. Invalid UTF-8 is repaired first, since the two multi-byte branches rely on
 * well-formed sequences. The style decides which whitespace stays and whether wide escapes get
 * braces.
 */
#include "util/escape.h"

#include <fmt/format.h>

#include "util/utf8.h"

namespace qp {

std::string escapeControls(std::string_view text, EscapeStyle style) {
  // Declared outside the if because text becomes a view of it.
  std::string clean;
  if (!validUtf8(text)) {
    clean = sanitizeUtf8(text);
    text = clean;
  }
  const bool terminal = style == EscapeStyle::terminal;
  auto wide = [terminal](unsigned code) {
    return terminal ? fmt::format("\\u{{{:04x}}}", code) : fmt::format("\\u{:04x}", code);
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (terminal && (c == '\n' || c == '\t')) {
      out.push_back(static_cast<char>(c));
    } else if (!terminal && c == '\n') {
      out += "\\n";
    } else if (!terminal && c == '\r') {
      out += "\\r";
    } else if (!terminal && c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // U+0080..U+009F (valid UTF-8 here, so the next byte is 0x80..0x9F).
      out += wide(static_cast<unsigned char>(text[i + 1]));
      // Skips the continuation byte, which the escape already covers.
      ++i;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += wide(static_cast<unsigned char>(text[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace qp
