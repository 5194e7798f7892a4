#pragma once
// Writing one Unicode code point as UTF-8.

#include <cstdint>
#include <string>

namespace macsim {

// Appends the UTF-8 bytes of cp (at most U+10FFFF; callers check the range).
void appendUtf8(std::string& out, std::uint32_t cp);

}  // namespace macsim
