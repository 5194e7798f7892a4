// mcp: serve the text commands as tools to an AI agent host.
#include <unistd.h>

#include "cli/command.h"
#include "mcp/stdio.h"
#include "util/signals.h"
#include "util/strings.h"

namespace qp {
namespace {

constexpr const char* kMcpUsage =
    "Usage: quillpost mcp\n"
    "\n"
    "Serves Quillpost to an AI agent over the Model Context Protocol (versions\n"
    "2025-06-18 and 2025-11-25): one JSON-RPC message per line on standard input\n"
    "and output, logs on standard error. It ends when standard input closes.\n"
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
  auto parsed = parseArgs(app, *flags, mcpUsage(), args);
  if (!parsed) return parsed.error();
  if (!parsed->empty()) return usageFailure("unexpected " + quote(parsed->front()), mcpUsage());
  SignalStop interrupt;
  return done(mcp::serveStdio(app, STDIN_FILENO, interrupt.token()));
}

}  // namespace qp
