#pragma once
// The string archived in an attributedBody typedstream. The archive is not
// parsed: the string object is found by its class name. Nothing here fails:
// what cannot be read is no text, and no byte outside the body is ever read.
// (Kept free of the JSON and error layers so the fuzzer builds it alone.)

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qp {

// The archived NSString (or NSMutableString) text, when one is found. With
// cutShort (a body read only up to a bound) a string that runs past the end
// is taken up to the last whole character before it.
[[nodiscard]] std::optional<std::string> extractAttributedText(std::string_view body, bool cutShort = false);

// The UTF-8 string whose marker lies within 24 bytes after a class name ending at pos.
[[nodiscard]] std::optional<std::string> stringAfterClass(std::string_view body, size_t pos, bool cutShort = false);

struct TsLength {
  uint64_t length = 0;
  size_t next = 0;  // position after the length field
};
// A typedstream length field at pos: one byte below 0x80, 0x81 + 16-bit or
// 0x82 + 32-bit little-endian (at most 64 MiB).
[[nodiscard]] std::optional<TsLength> tsReadLength(std::string_view body, size_t pos);

}  // namespace qp
