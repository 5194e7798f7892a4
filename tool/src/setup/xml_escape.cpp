#include "setup/xml_escape.h"

#include <cstdint>

#include "util/utf8.h"

namespace qp {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool allowedInXml(int32_t cp) {
  return cp == 0x09 || cp == 0x0A || cp == 0x0D || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

}  // namespace

std::string xmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    // An invalid byte comes back as U+FFFD on its own, so it is replaced alone.
    char32_t cp = decodeCodePoint(text, i);
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default:
        if (cp == 0xFFFD || !allowedInXml(static_cast<int32_t>(cp))) {
          out += kReplacement;
        } else {
          out.append(text.substr(start, i - start));
        }
    }
  }
  return out;
}

}  // namespace qp
