/*
 * Carries the settings from the command line to the running server. parseRunOptions fills a
 * RunOptions, whose service part main passes to Service::create, while main itself acts on the two
 * file names beside it. The admin token has to be loaded into the service part before the service
 * is created, and the port file is written after, when the port is known. The usage text serves
 * both the help request and a failed parse.
 */
#pragma once
// Command-line flags and the settings file of the server.

#include <optional>
#include <string>
#include <vector>

#include "server.h"

namespace server {

// An empty portFile or adminTokenFile means not given: no port file is written and no token is
// loaded. adminTokenFile is only a path; the token read from it goes into service.adminToken. In a
// result of parseRunOptions the certificate and key paths are both set or both empty, and
// service.dataPath is ":memory:" when neither the file nor a flag names one, which main tests to
// print its note.
struct RunOptions {
  ServiceOptions service;
  std::string portFile;
  std::string adminTokenFile;
};

// Nothing ties this text to the parser, so a changed flag, range or default must be edited here by
// hand. A new flag in applyFlags becomes a settings key by itself, but one without a value must
// also be added to isSwitch, and one that must be a string to takesText. The admin form works only
// with "admin" as the first argument, since main branches on it before parsing. The text is
// printed as data, not as a format, so a percent sign needs no doubling.
inline constexpr const char kUsage[] =
    "Usage: quillpost-server [--config FILE] [--listen [ADDR:]PORT] [--data FILE]\n"
    "                        [--tls-cert FILE --tls-key FILE] [--trusted-proxies LIST]\n"
    "                        [--public-url URL] [--admin-token-file FILE] [--test-mode]\n"
    "                        [--port N] [--port-file FILE] [--keepalive-seconds N] [--lease-seconds N]\n"
    "                        [--rate-texts-per-minute N] [--rate-requests-per-second N] [--retention-days N]\n"
    "       quillpost-server admin (--url URL [--admin-token-file FILE] | --data FILE) <command> [args]\n"
    "                        (admin --help for commands)\n"
    "\n"
    "The server that queues texts for the paired Macs and serves the API, pairing and wake streams.\n"
    "  --config FILE          JSON settings; keys mirror the flags (\"listen\", \"data\", \"public_url\",\n"
    "                         \"admin_token_file\", \"test_mode\", ...); flags override the file\n"
    "  --listen [ADDR:]PORT   address to listen on (default 127.0.0.1:8787); ADDR defaults to\n"
    "                         127.0.0.1, an IPv6 address goes in brackets; port 0 picks a free one\n"
    "  --port N               the same as --listen 127.0.0.1:N\n"
    "  --data FILE            SQLite file for the state, created 0600 if missing (default: in memory)\n"
    "  --tls-cert FILE        serve HTTPS with this certificate chain (PEM), with --tls-key\n"
    "  --tls-key FILE         the certificate's private key (PEM)\n"
    "  --trusted-proxies LIST reverse proxies (ADDR or ADDR/BITS, comma separated) whose\n"
    "                         X-Forwarded-For, -Proto and -Host headers are believed\n"
    "  --public-url URL       the server's address as the Macs reach it, for their wake streams\n"
    "                         (default http://ADDR:PORT)\n"
    "  --admin-token-file FILE  the admin token; a random one is written there (0600) if missing.\n"
    "                         Without it the admin interface (/_admin) is closed\n"
    "  --test-mode            also serve fault injection, the request log and the wake controls\n"
    "  --port-file FILE       write the port number there once listening\n"
    "  --keepalive-seconds N  interval of keepalive lines on wake streams (default 30)\n"
    "  --lease-seconds N      re-queue a handed-out text with no result after N s; 0 never (default 300)\n"
    "  --rate-texts-per-minute N     texts (one per recipient) an API key may queue a minute; 0 no limit (default 60)\n"
    "  --rate-requests-per-second N  requests an API key may make a second; 0 no limit (default 10)\n"
    "  --retention-days N     remove sent, failed and received texts older than N days; 0 keeps them (default 90)\n"
    "\n"
    "Webhooks:\n"
    "  --webhook-timeout-ms N         time-out of one delivery attempt (default 10000)\n"
    "  --webhook-retry-schedule LIST  waits before each retry, e.g. 5s,5m,30m,2h,5h,10h,10h (the default;\n"
    "                                 units ms, s, m, h); the delivery is given up after the last\n"
    "  --webhook-disable-after N      turn an endpoint off after N failed attempts in a row (default 20)\n"
    "  --webhook-offline-seconds N    report a device offline after N s without a check-in (default 300)\n"
    "  --webhook-allow-private        allow private, loopback and link-local destination addresses\n"
    "  --webhook-allow-http-loopback  allow http:// endpoints on a loopback address (for tests;\n"
    "                                 loopback also needs --webhook-allow-private)\n";

// Parses the flags, reading --config first when given; on error returns nothing and sets
// the message.
[[nodiscard]] std::optional<RunOptions> parseRunOptions(const std::vector<std::string>& args, std::string& error);

// "[ADDR:]PORT" into the address and port; false when it is not of that form.
[[nodiscard]] bool parseListen(const std::string& text, std::string& address, int& port);

}  // namespace server
