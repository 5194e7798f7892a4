#include "mac/typedstream.h"

#include <array>

#include "util/utf8.h"

namespace qp {
namespace {

constexpr uint64_t kMaxStringLength = 0x4000000;  // 64 MiB: more is a corrupt field
constexpr size_t kMarkerWindow = 24;

uint8_t byteAt(std::string_view b, size_t i) { return static_cast<uint8_t>(b[i]); }

// The bytes without a last character that the end cuts in two.
std::string_view cutWhole(std::string_view s) {
  size_t start = s.size();
  while (start > 0 && s.size() - start < 3 && (byteAt(s, start - 1) & 0xC0) == 0x80) --start;
  if (start == 0) return s;
  uint8_t lead = byteAt(s, start - 1);
  size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return s.size() - (start - 1) < need ? s.substr(0, start - 1) : s;
}

}  // namespace

std::optional<std::string> extractAttributedText(std::string_view body, bool cutShort) {
  if (body.size() < 16) return std::nullopt;
  static constexpr std::array<std::string_view, 2> kClasses{"NSString", "NSMutableString"};
  for (auto name : kClasses) {
    size_t from = 0;
    for (;;) {
      size_t at = body.find(name, from);
      if (at == std::string_view::npos) break;
      // The archive writes a class name as its length byte followed by the name.
      if (at > 0 && byteAt(body, at - 1) == name.size()) {
        if (auto s = stringAfterClass(body, at + name.size(), cutShort)) return s;
      }
      from = at + name.size();
    }
  }
  return std::nullopt;
}

std::optional<std::string> stringAfterClass(std::string_view body, size_t pos, bool cutShort) {
  const size_t n = body.size();
  if (n < 3) return std::nullopt;
  for (size_t i = pos; i < n - 3 && i < pos + kMarkerWindow; ++i) {
    if (byteAt(body, i) != 0x84 || byteAt(body, i + 1) != 0x01 || byteAt(body, i + 2) != 0x2B) continue;
    auto len = tsReadLength(body, i + 3);
    if (!len) return std::nullopt;
    std::string_view s;
    if (len->length <= n - len->next) {
      s = body.substr(len->next, static_cast<size_t>(len->length));
    } else if (cutShort) {
      s = cutWhole(body.substr(len->next));
    } else {
      return std::nullopt;
    }
    if (!validUtf8(s)) return std::nullopt;
    return std::string(s);
  }
  return std::nullopt;
}

std::optional<TsLength> tsReadLength(std::string_view body, size_t pos) {
  const size_t n = body.size();
  if (pos >= n) return std::nullopt;
  uint8_t b = byteAt(body, pos);
  if (b < 0x80) return TsLength{b, pos + 1};
  if (b == 0x81) {
    if (n - pos < 3) return std::nullopt;
    uint64_t v = byteAt(body, pos + 1) | (uint64_t{byteAt(body, pos + 2)} << 8);
    return TsLength{v, pos + 3};
  }
  if (b == 0x82) {
    if (n - pos < 5) return std::nullopt;
    uint64_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | byteAt(body, pos + 1 + k);
    if (v > kMaxStringLength) return std::nullopt;
    return TsLength{v, pos + 5};
  }
  return std::nullopt;
}

}  // namespace qp
