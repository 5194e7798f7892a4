// What people type or paste at pairing: any bytes. An accepted input gives a
// code of six letters of the code alphabet, which is itself accepted as the
// same code.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "setup/pair_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto in = qp::parsePairInput(text);
  (void)qp::queryValue(text, "code");
  if (!in) return 0;
  if (in->code.size() != 6) std::abort();
  for (char c : in->code) {
    if (qp::pairCodeAlphabet.find(c) == std::string_view::npos) std::abort();
  }
  auto again = qp::parsePairInput(in->code);
  if (!again || again->code != in->code || !again->server.empty()) std::abort();
  return 0;
}
