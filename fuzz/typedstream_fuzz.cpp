// The typedstream reader on arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "mac/typedstream.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size heap copy, so a read one byte past the body is caught.
  auto copy = std::make_unique<char[]>(size == 0 ? 1 : size);
  if (size > 0) std::memcpy(copy.get(), data, size);
  std::string_view body(copy.get(), size);

  if (auto text = qp::extractAttributedText(body)) {
    if (text->size() > body.size() || !qp::validUtf8(*text) || body.find(*text) == std::string_view::npos) {
      std::abort();
    }
  }
  // The lower-level readers at every position, including the end.
  for (size_t pos = 0; pos <= size && pos < 64; ++pos) {
    if (auto len = qp::tsReadLength(body, pos)) {
      if (len->next > size || len->next <= pos) std::abort();
    }
    (void)qp::stringAfterClass(body, pos);
  }
  return 0;
}
