// mcp: serve the text commands as tools to an AI agent host.
#include <unistd.h>

#include "cli/command.h"
#include "mcp/http_server.h"
#include "mcp/stdio.h"
#include "util/signals.h"
#include "util/strings.h"

namespace qp {
namespace {

constexpr const char* kMcpUsage =
    "Usage: quillpost mcp [--http [ADDR:]PORT]\n"
    "\n"
    "Serves Quillpost to an AI agent over the Model Context Protocol (versions\n"
    "2025-06-18 and 2025-11-25): one JSON-RPC message per line on standard input\n"
    "and output, logs on standard error. It ends when standard input closes.\n"
    "\n"
    "  --http [ADDR:]PORT   serve the protocol's Streamable HTTP transport at\n"
    "                       http://ADDR:PORT/mcp instead, until stopped. ADDR is\n"
    "                       127.0.0.1 (the default), [::1] or localhost: it never\n"
    "                       listens beyond this computer. PORT 0 picks a free one.\n"
    "\n"
    "Tools: send_text, list_messages, get_message, wait_for_reply, list_devices.\n"
    "They use the saved API key and server, as the text commands do.\n"
    "\n"
    "Add it to an agent host's configuration as the command \"quillpost\" with\n"
    "the arguments [\"mcp\"].\n";

}  // namespace

std::string mcpUsage() { return kMcpUsage; }

Outcome cmdMcp(App& app, const Args& args) {
  auto flags = newFlags("mcp");
  std::string http;
  flags->stringFlag("http", &http);
  auto parsed = parseArgs(app, *flags, mcpUsage(), args);
  if (!parsed) return parsed.error();
  if (!parsed->empty()) return usageFailure("unexpected " + quote(parsed->front()), mcpUsage());
  if (flags->isSet("http")) {
    auto where = mcp::parseListenAddress(http);
    if (!where) return usageFailure(where.error().text(), mcpUsage());
    SignalStop interrupt;
    return done(mcp::serveHttp(app, *where, interrupt.token()));
  }
  SignalStop interrupt;
  return done(mcp::serveStdio(app, STDIN_FILENO, interrupt.token()));
}

}  // namespace qp
