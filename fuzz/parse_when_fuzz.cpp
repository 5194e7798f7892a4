// The times people give to `messages --since` and `send --at`: any bytes. An
// accepted time writes as an RFC 3339 text that reads back as the same instant.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/text_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto when = qp::parseWhen(text);
  if (!when) return 0;
  auto back = qp::parseWhen(qp::iso(*when));
  if (!back || *back != *when) std::abort();
  return 0;
}
