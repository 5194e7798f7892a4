#pragma once
// Command-line flags of the server.

#include <optional>
#include <string>
#include <vector>

#include "server.h"

namespace server {

struct RunOptions {
  ServiceOptions service;
  std::string portFile;
};

inline constexpr const char kUsage[] =
    "Usage: quillpost-server [--port N] [--data FILE] [--port-file FILE]\n"
    "                           [--keepalive-seconds N] [--lease-seconds N]\n"
    "       quillpost-server admin --url URL <command> [args]   (admin --help for commands)\n"
    "\n"
    "A local stand-in for the hosted Quillpost service, on 127.0.0.1 only.\n"
    "  --port N               port to listen on; 0 picks a free one (default 0)\n"
    "  --data FILE            SQLite file for the state, created if missing (default: in memory)\n"
    "  --port-file FILE       write the port number there once listening\n"
    "  --keepalive-seconds N  interval of keepalive lines on wake streams (default 30)\n"
    "  --lease-seconds N      re-queue a handed-out text with no result after N s; 0 never (default 300)\n";

// Parses the flags; on error returns nothing and sets the message.
std::optional<RunOptions> parseRunOptions(const std::vector<std::string>& args, std::string& error);

}  // namespace server
