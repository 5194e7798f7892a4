// Quoting round trip: the simulated Messages decodes what the sender quoted
// back to the text itself (after U+FFFD replacement and NUL removal).
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "applescript_literal.h"
#include "mac/applescript_literal.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string literal = qp::asLiteral(text);
  if (literal.find('\n') != std::string::npos || literal.find('\r') != std::string::npos) {
    std::fprintf(stderr, "raw line break in literal\n");
    std::abort();
  }
  std::string expected = qp::sanitizeUtf8(text);
  std::erase(expected, '\0');
  auto decoded = macsim::decodeAppleScriptLiteral(literal);
  if (!decoded || *decoded != expected) {
    std::fprintf(stderr, "round trip failed for literal: %s\n", literal.c_str());
    std::abort();
  }
  return 0;
}
