#include "mac/unicode_text.h"

#include "util/case_fold.h"
#include "util/utf8.h"

namespace qp {

std::string_view trimUnicode(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t j = start;
    if (!isUnicodeSpace(decodeCodePoint(s, j))) break;
    start = j;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last character.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    size_t j = k;
    char32_t c = decodeCodePoint(s, j);
    if (j != end) {  // not one whole character: an invalid byte, not space
      break;
    }
    if (!isUnicodeSpace(c)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t x = decodeCodePoint(a, i), y = decodeCodePoint(b, j);
    if (x == y) continue;
    if (simpleCaseFold(x) == simpleCaseFold(y)) continue;
    return false;
  }
  return i == a.size() && j == b.size();
}

}  // namespace qp
