#include "typedstream_writer.h"

#include <cstdint>

namespace macsim {
namespace {

// Bytes of a real OS X 2015 body (data/typedstream-9.hex) around its string:
// everything up to the 0x84 0x01 0x2B marker, then after the string up to
// the UTF-16 run length, then the rest.
constexpr unsigned char kHead[] = {
    0x04, 0x0b, 's', 't', 'r', 'e', 'a', 'm', 't', 'y', 'p', 'e', 'd', 0x81, 0xe8, 0x03, 0x84, 0x01, 0x40,
    0x84, 0x84, 0x84, 0x19, 'N', 'S', 'M', 'u', 't', 'a', 'b', 'l', 'e', 'A', 't', 't', 'r', 'i', 'b', 'u',
    't', 'e', 'd', 'S', 't', 'r', 'i', 'n', 'g', 0x00, 0x84, 0x84, 0x12, 'N', 'S', 'A', 't', 't', 'r', 'i',
    'b', 'u', 't', 'e', 'd', 'S', 't', 'r', 'i', 'n', 'g', 0x00, 0x84, 0x84, 0x08, 'N', 'S', 'O', 'b', 'j',
    'e', 'c', 't', 0x00, 0x85, 0x92, 0x84, 0x84, 0x84, 0x0f, 'N', 'S', 'M', 'u', 't', 'a', 'b', 'l', 'e',
    'S', 't', 'r', 'i', 'n', 'g', 0x01, 0x84, 0x84, 0x08, 'N', 'S', 'S', 't', 'r', 'i', 'n', 'g', 0x01,
    0x95, 0x84, 0x01, 0x2b};
constexpr unsigned char kMid[] = {0x86, 0x84, 0x02, 0x69, 0x49, 0x01};
constexpr unsigned char kTail[] = {
    0x92, 0x84, 0x84, 0x84, 0x0c, 'N', 'S', 'D', 'i', 'c', 't', 'i', 'o', 'n', 'a', 'r', 'y', 0x00, 0x95,
    0x84, 0x01, 0x69, 0x01, 0x92, 0x84, 0x98, 0x98, 0x1d, '_', '_', 'k', 'I', 'M', 'M', 'e', 's', 's', 'a',
    'g', 'e', 'P', 'a', 'r', 't', 'A', 't', 't', 'r', 'i', 'b', 'u', 't', 'e', 'N', 'a', 'm', 'e', 0x86,
    0x92, 0x84, 0x84, 0x84, 0x08, 'N', 'S', 'N', 'u', 'm', 'b', 'e', 'r', 0x00, 0x84, 0x84, 0x07, 'N', 'S',
    'V', 'a', 'l', 'u', 'e', 0x00, 0x95, 0x84, 0x01, 0x2a, 0x84, 0x9b, 0x9b, 0x00, 0x86, 0x86, 0x86};

template <std::size_t N>
void put(std::string& out, const unsigned char (&bytes)[N]) {
  out.append(reinterpret_cast<const char*>(bytes), N);
}

// The archive's integer: one byte below 0x80, else 0x81 + 16 bits or
// 0x82 + 32 bits, little-endian.
void putLength(std::string& out, std::uint64_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(0x81));
    out.push_back(static_cast<char>(n & 0xFF));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
  } else {
    out.push_back(static_cast<char>(0x82));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  }
}

std::uint64_t utf16Units(std::string_view s) {
  std::uint64_t units = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;
    units += (c >= 0xF0) ? 2 : 1;
  }
  return units;
}

}  // namespace

std::string attributedBodyFor(std::string_view text) {
  std::string out;
  put(out, kHead);
  putLength(out, text.size());
  out.append(text);
  put(out, kMid);
  putLength(out, utf16Units(text));
  put(out, kTail);
  return out;
}

}  // namespace macsim
