// The agent protocol's input as `quillpost mcp` meets it: any bytes, cut into
// lines, each read as one message. Every answer written is one line of JSON
// that reads back, whatever the input held.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mcp/jsonrpc.h"
#include "mcp/line_splitter.h"
#include "util/utf8.h"

namespace {

void mustBeOneLine(const qp::Json& answer) {
  std::string written = qp::dumpCompact(answer);
  if (written.find('\n') != std::string::npos || written.find('\r') != std::string::npos) std::abort();
  if (!qp::parseJson(written)) std::abort();
}

void readLine(std::string_view line) {
  if (qp::firstInvalidUtf8(line)) return;
  auto doc = qp::parseJson(line);
  if (!doc) return;
  qp::mcp::Incoming in = qp::mcp::classify(*doc);
  if (in.kind == qp::mcp::Incoming::Kind::request && !(in.id.is_string() || in.id.is_number_integer())) std::abort();
  if (in.kind == qp::mcp::Incoming::Kind::request && !(in.params.is_null() || in.params.is_object())) std::abort();
  mustBeOneLine(qp::mcp::rpcError(in.id, qp::mcp::kInvalidRequest, in.why + in.method));
  mustBeOneLine(qp::mcp::rpcResult(in.id, in.params));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  qp::mcp::LineSplitter lines(
      512,
      [&](std::string_view line) {
        if (line.size() > 512 || line.find('\n') != std::string_view::npos) std::abort();
        readLine(line);
      },
      [] {});
  // Fed in two pieces, so that a line may span them.
  lines.feed(bytes.substr(0, size / 2));
  lines.feed(bytes.substr(size / 2));
  lines.finish();
  return 0;
}
