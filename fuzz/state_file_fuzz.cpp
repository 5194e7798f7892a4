// relay-state.json as the reader meets it: any bytes. A document of the
// state's shape reads into a state whose file text is the indented document
// of it, and reads back to the same state. The reader of the plain file reads
// nothing the general one would read differently, and reads every file written.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "relay/state_file.h"
#include "util/json_shape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto plain = qp::readPlainStateFile(bytes);
  auto doc = qp::parseJson(bytes);
  if (!doc || qp::shapeMisfit(*doc, qp::stateFileShape())) {
    if (plain) std::abort();
    return 0;
  }
  qp::StateFile f = qp::stateFileFromJson(*doc);
  std::string text = qp::stateFileText(f);
  if (plain && qp::stateFileText(*plain) != text) std::abort();
  auto plainAgain = qp::readPlainStateFile(text);
  if (!plainAgain || qp::stateFileText(*plainAgain) != text) std::abort();
  // The fast writer and the document agree byte for byte.
  if (text != qp::dumpIndented(qp::toJson(f)) + "\n") std::abort();
  auto again = qp::parseJson(text);
  if (!again || qp::shapeMisfit(*again, qp::stateFileShape())) std::abort();
  if (qp::stateFileText(qp::stateFileFromJson(*again)) != text) std::abort();
  return 0;
}
