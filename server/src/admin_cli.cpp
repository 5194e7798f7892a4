/*
 * Turns one command line into one admin request, sends it and prints the answer as indented JSON.
 * runAdminCli reads the leading options, then the command with its arguments, and fills in a
 * method, a path and a JSON body. The request goes either over HTTP to a running server or
 * straight to serveAdmin on an opened data file, and both ways return an Answer. Each command is
 * thus described once, without regard to the way it travels. The exit code is 0 for a status below
 * 400 or for help, 1 for a failed request and 64 for wrong usage.
 */
#include "admin_cli.h"

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "admin_token.h"
#include "context.h"
#include "json_util.h"

namespace server {
namespace {

// This text is not tied to the command chain in runAdminCli, so a new command or flag has to be
// added in both places.
constexpr const char kAdminUsage[] =
    "Usage: quillpost-server admin --url URL [--admin-token-file FILE] <command> [args]\n"
    "       quillpost-server admin --data FILE <command> [args]\n"
    "\n"
    "With --url the command goes to a running server's admin interface, with the token from\n"
    "--admin-token-file or else QUILLPOST_SERVER_ADMIN_TOKEN. With --data it works on the data\n"
    "file itself, without a server (the test-only commands need a server in test mode).\n"
    "\n"
    "Commands (each prints the server's JSON answer):\n"
    "  accounts                                   list accounts\n"
    "  create-account NAME                        new account without a key\n"
    "  keys [--account ID]                        API keys: id, prefix, account, created, revoked\n"
    "  create-key [NAME] [--account ID]           new API key (new account unless --account)\n"
    "  revoke-key KEY | revoke-key --id ID        revoke an API key\n"
    "  pair-code [--account ID] [--ttl S] [--code C]  new pairing code\n"
    "  devices                                    all devices with settings\n"
    "  device-settings ID JSON                    change settings, e.g. '{\"sendingEnabled\":false}'\n"
    "  device-off ID | device-on ID               turn a device off or on\n"
    "  remove-device ID                           remove a device (its token stops working)\n"
    "  messages [--account ID] | message ID       texts with their result history\n"
    "  set-status ID STATUS [ERROR]               mark a text sent, delivered or failed\n"
    "  requeue [ID] [--device ID]                 hand out texts again that got no result\n"
    "  release                                    release due scheduled texts now\n"
    "  inbound --from N --text T [--device ID] [--account ID] [--received-at T] [--local-id L]\n"
    "  fault JSON                                 arm a fault, e.g. "
    "'{\"path\":\"/api/v1/device/sync\",\"kind\":\"drop\"}'\n"
    "  faults | clear-faults                      list or clear faults (also stops random mode)\n"
    "  random-faults RATE [--seed N] [--kinds status,garbage,drop,slow] [--path P] [--slow-ms N]\n"
    "  requests [PATH_PREFIX] [--after SEQ] | clear-requests\n"
    "  wake                                       open wake streams\n"
    "  wake-publish [--topic T | --device ID] [MESSAGE]\n"
    "  wake-drop [--topic T | --device ID]        end streams\n"
    "  wake-raw [--topic T | --device ID] LINE    send a line as is (e.g. not JSON)\n"
    "  wake-settings [--open true|false] [--keepalive true|false]\n"
    "  webhooks list [--account ID]               webhook endpoints\n"
    "  webhooks create URL [--account ID] [--events TYPE,...] [--description T]\n"
    "                                             new endpoint (all events unless --events); its\n"
    "                                             secret is shown this once\n"
    "  webhooks test|disable|enable ID            queue a test event, turn an endpoint off or on\n"
    "  webhooks log ID [--limit N]                the endpoint's delivery attempts, newest first\n"
    "  raw METHOD PATH [JSON]                     any admin request\n";

// Flags are stored without their leading dashes, and a repeated flag keeps its last value.
struct Parsed {
  std::vector<std::string> positional;
  std::map<std::string, std::string> flags;
};

// Reads the words after the command. A word starting with "--" takes the next word as its value,
// whatever that is: keys --account 3 gives flags["account"] = "3". Names are not checked here; a
// command simply looks up the flags it knows.
Parsed split(const std::vector<std::string>& args, std::size_t from) {
  Parsed p;
  for (std::size_t i = from; i < args.size(); ++i) {
    if (args[i].starts_with("--") && i + 1 < args.size()) {
      p.flags[args[i].substr(2)] = args[i + 1];
      ++i;
    } else {
      p.positional.push_back(args[i]);
    }
  }
  return p;
}

// A missing argument reads as an empty string, so callers test empty() and need no check of the
// count.
std::string pos(const Parsed& p, std::size_t i) { return i < p.positional.size() ? p.positional[i] : std::string(); }

// Writes to stderr, which leaves stdout to the JSON answer, and returns the exit code so that a
// caller can end with return usage(...).
int usage(const std::string& why) {
  std::fprintf(stderr, "error: %s\n\n%s", why.c_str(), kAdminUsage);
  return 64;
}

// Holds an HTTP status on both ways. Where a function gives nullopt instead, no answer exists and
// the reason is already on stderr.
struct Answer {
  int status = 0;
  std::string body;
};

std::optional<Answer> overHttp(const std::string& url, const std::string& tokenFile, const std::string& method,
                               const std::string& path, const std::string& body) {
  std::string token;
  if (!tokenFile.empty()) {
    std::string error;
    // A token file that was named but does not load ends the command; the environment variable is
    // not tried in its place.
    auto loaded = loadAdminToken(tokenFile, false, error);
    if (!loaded) {
      std::fprintf(stderr, "error: %s\n", error.c_str());
      return std::nullopt;
    }
    token = *loaded;
  } else if (const char* env = std::getenv("QUILLPOST_SERVER_ADMIN_TOKEN")) {
    token = env;
  }
  // Also catches a variable that is set but empty.
  if (token.empty()) {
    std::fprintf(stderr, "error: give the admin token with --admin-token-file FILE or QUILLPOST_SERVER_ADMIN_TOKEN\n");
    return std::nullopt;
  }
  httplib::Client cli(url);
  cli.set_connection_timeout(5);
  cli.set_read_timeout(30);
  cli.set_bearer_token_auth(token);
  // GET goes without the body, which onDataFile matches by leaving it out of its request.
  httplib::Result r = method == "GET"      ? cli.Get(path)
                      : method == "DELETE" ? cli.Delete(path, body, "application/json")
                      : method == "PUT"    ? cli.Put(path, body, "application/json")
                                           : cli.Post(path, body, "application/json");
  // Only a failed exchange ends here. An HTTP error status is still an Answer, so the server's own
  // message gets printed.
  if (!r) {
    std::fprintf(stderr, "error: cannot reach %s: %s\n", url.c_str(), httplib::to_string(r.error()).c_str());
    return std::nullopt;
  }
  return Answer{r->status, r->body};
}

// The same admin routes, served in this process on the data file. SQLite lets a running
// server share the file; its open wake streams do not hear of changes made here.
std::optional<Answer> onDataFile(const std::string& dataPath, const std::string& method, const std::string& path,
                                 const std::string& body) {
  std::string error;
  auto store = Store::open(dataPath, StoreOptions{}, error);
  if (!store) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return std::nullopt;
  }
  // The routes need a hub and a fault table, so this call makes its own. They last only until it
  // returns and are separate from those of a running server.
  WakeHub wake;
  Faults faults;
  // The values go by position, so a change to the members of Context or their order must be
  // matched here.
  Context ctx{*store, wake, faults, 0, 30, nullptr, nullptr, false, "", "", ""};
  httplib::Request req;
  req.method = method;
  req.path = path;
  // No HTTP server parses this request, so the query is split off by hand:
  // /_admin/messages?accountId=3 becomes the path /_admin/messages and the parameter accountId
  // with the value 3.
  if (auto q = path.find('?'); q != std::string::npos) {
    req.path = path.substr(0, q);
    httplib::detail::parse_query_text(path.substr(q + 1), req.params);
  }
  if (method != "GET") req.body = body;
  httplib::Response res;
  serveAdmin(ctx, req, res);
  wake.shutdown();
  return Answer{res.status, res.body};
}

// With neither flag the body stays as it was and names no target; with both, both fields are sent.
void putTopic(const Parsed& p, Json& body) {
  if (p.flags.count("topic")) body["topic"] = p.flags.at("topic");
  if (p.flags.count("device")) body["deviceId"] = p.flags.at("device");
}

// "TYPE,TYPE" into a list.
Json commaList(const std::string& s) {
  Json list = Json::array();
  // Empty parts are dropped: "a,,b" gives a and b, because at start 2 the next comma is also at 2.
  // At the last part comma becomes the size, so start ends one past it and the loop stops; the <=
  // is therefore harmless for an empty string, which gives an empty list.
  for (std::size_t start = 0; start <= s.size();) {
    auto comma = s.find(',', start);
    if (comma == std::string::npos) comma = s.size();
    if (comma > start) list.push_back(s.substr(start, comma - start));
    start = comma + 1;
  }
  return list;
}

// `webhooks SUBCOMMAND ...` into the admin request; false on a usage error.
bool webhookCommand(Parsed& p, std::string& method, std::string& path, Json& body) {
  // Relies on the caller's defaults, GET and an empty object, so list and log set only the path.
  const std::string sub = pos(p, 0);
  const std::string arg = pos(p, 1);
  if (sub == "list") {
    path = "/_admin/webhooks";
    if (p.flags.count("account")) path += "?accountId=" + p.flags["account"];
    return true;
  }
  if (sub == "create") {
    if (arg.empty()) return false;
    method = "POST", path = "/_admin/webhooks";
    body["url"] = arg;
    // Account IDs are numbers in a JSON body but stay text in a query string, as in the list
    // branch above.
    if (p.flags.count("account")) body["accountId"] = std::atoll(p.flags["account"].c_str());
    // A lone * goes out as a string, not as a list of one. Without the flag the field is left out.
    if (p.flags.count("events")) body["events"] = p.flags["events"] == "*" ? Json("*") : commaList(p.flags["events"]);
    if (p.flags.count("description")) body["description"] = p.flags["description"];
    return true;
  }
  // The subcommands below all act on one endpoint, so its ID is required before they are told
  // apart.
  if (arg.empty()) return false;
  if (sub == "test" || sub == "disable" || sub == "enable") {
    // The subcommand is also the last part of the path: webhooks test 7 posts to
    // /_admin/webhooks/7/test.
    method = "POST", path = "/_admin/webhooks/" + arg + "/" + sub;
    return true;
  }
  if (sub == "log") {
    path = "/_admin/webhooks/" + arg + "/log";
    if (p.flags.count("limit")) path += "?limit=" + p.flags["limit"];
    return true;
  }
  return false;
}

}  // namespace

// args starts with the first option, without the program's name. Usage errors return before
// anything is sent, so a request goes out only once the whole command has been read.
int runAdminCli(const std::vector<std::string>& args) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::fputs(kAdminUsage, stdout);
    // Asking for help succeeds; giving nothing prints the same text but counts as wrong usage.
    return args.empty() ? 64 : 0;
  }
  std::string url, tokenFile, dataPath;
  std::size_t i = 0;
  // Takes the options in front of the command, as --url X or --url=X. The first word without
  // dashes is the command, and what follows it belongs to split.
  for (; i < args.size() && args[i].starts_with("--"); ++i) {
    std::string name = args[i], value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      // The value is cut before name is shortened, since eq is a position in the full word. Only
      // the first = splits, so --data=a=b gives the value a=b.
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    }
    if (name == "--url")
      url = value;
    else if (name == "--admin-token-file")
      tokenFile = value;
    else if (name == "--data")
      dataPath = value;
    else
      return usage("unknown option " + name);
    // Covers both --url= and an option that is the last word.
    if (value.empty()) return usage(name + " needs a value");
  }
  // The two are equal when both or neither were given; exactly one is required.
  if (url.empty() == dataPath.empty())
    return usage("give the server with --url URL, or its data file with --data FILE");
  if (i >= args.size()) return usage("give a command");
  const std::string cmd = args[i];
  Parsed p = split(args, i + 1);

  // The defaults describe a plain read, so the branches below set a method or body only where they
  // need another.
  std::string method = "GET", path;
  Json body = Json::object();
  // Replaces the whole body on success, so fields set earlier would be lost. Text that does not
  // parse, or parses to something other than an object, leaves the body alone and gives false.
  auto jsonArg = [&](std::size_t at) -> bool {
    auto parsed = parseJsonLenient(pos(p, at));
    if (!parsed || !parsed->is_object()) return false;
    body = *parsed;
    return true;
  };
  if (cmd == "accounts") {
    path = "/_admin/accounts";
  } else if (cmd == "create-account") {
    method = "POST", path = "/_admin/accounts";
    if (pos(p, 0).empty()) return usage("create-account NAME");
    body["name"] = pos(p, 0);
  } else if (cmd == "keys") {
    path = "/_admin/api-keys";
    if (p.flags.count("account")) path += "?accountId=" + p.flags["account"];
  } else if (cmd == "create-key") {
    method = "POST", path = "/_admin/api-keys";
    // Fields that were not given are left out rather than sent empty, which leaves their defaults
    // to the server.
    if (!pos(p, 0).empty()) body["name"] = pos(p, 0);
    if (p.flags.count("account")) body["accountId"] = std::atoll(p.flags["account"].c_str());
  } else if (cmd == "revoke-key") {
    method = "POST", path = "/_admin/api-keys/revoke";
    // --id wins when a key is given as well.
    if (p.flags.count("id"))
      body["id"] = std::atoll(p.flags["id"].c_str());
    else
      body["key"] = pos(p, 0);
  } else if (cmd == "pair-code") {
    method = "POST", path = "/_admin/pairing-codes";
    if (p.flags.count("account")) body["accountId"] = std::atoll(p.flags["account"].c_str());
    if (p.flags.count("ttl")) body["ttlSeconds"] = std::atoll(p.flags["ttl"].c_str());
    if (p.flags.count("code")) body["code"] = p.flags["code"];
  } else if (cmd == "devices") {
    path = "/_admin/devices";
  } else if (cmd == "device-settings") {
    method = "POST", path = "/_admin/devices/" + pos(p, 0) + "/settings";
    if (pos(p, 0).empty() || !jsonArg(1)) return usage("device-settings ID JSON-object");
  } else if (cmd == "device-off" || cmd == "device-on") {
    method = "POST", path = "/_admin/devices/" + pos(p, 0) + "/settings";
    // Both commands are a settings change with a single field: device-off 4 posts enabled false to
    // /_admin/devices/4/settings.
    body["enabled"] = cmd == "device-on";
  } else if (cmd == "remove-device") {
    method = "POST", path = "/_admin/devices/" + pos(p, 0) + "/remove";
  } else if (cmd == "messages") {
    path = "/_admin/messages";
    if (p.flags.count("account")) path += "?accountId=" + p.flags["account"];
  } else if (cmd == "message") {
    path = "/_admin/messages/" + pos(p, 0);
  } else if (cmd == "set-status") {
    method = "POST", path = "/_admin/messages/" + pos(p, 0) + "/status";
    body["status"] = pos(p, 1);
    if (!pos(p, 2).empty()) body["error"] = pos(p, 2);
  } else if (cmd == "requeue") {
    method = "POST", path = "/_admin/requeue";
    // Message and device IDs are sent as text, unlike account and key IDs, which are converted to
    // numbers.
    if (!pos(p, 0).empty()) body["id"] = pos(p, 0);
    if (p.flags.count("device")) body["deviceId"] = p.flags["device"];
  } else if (cmd == "release") {
    method = "POST", path = "/_admin/release";
  } else if (cmd == "inbound") {
    method = "POST", path = "/_admin/inbound";
    // These two fields are always present: operator[] creates a missing flag as an empty string,
    // which is then sent. The optional ones below are tested with count first.
    body["from"] = p.flags["from"];
    body["text"] = p.flags["text"];
    if (p.flags.count("device")) body["deviceId"] = p.flags["device"];
    if (p.flags.count("account")) body["accountId"] = std::atoll(p.flags["account"].c_str());
    if (p.flags.count("received-at")) body["receivedAt"] = p.flags["received-at"];
    if (p.flags.count("local-id")) body["localId"] = p.flags["local-id"];
  } else if (cmd == "fault") {
    method = "POST", path = "/_admin/faults";
    if (!jsonArg(0)) return usage("fault JSON-object");
  } else if (cmd == "faults") {
    path = "/_admin/faults";
  } else if (cmd == "clear-faults") {
    method = "DELETE", path = "/_admin/faults";
  } else if (cmd == "random-faults") {
    method = "POST", path = "/_admin/random-faults";
    body["rate"] = std::atof(pos(p, 0).c_str());
    if (p.flags.count("seed")) body["seed"] = std::atoll(p.flags["seed"].c_str());
    if (p.flags.count("path")) body["path"] = p.flags["path"];
    if (p.flags.count("slow-ms")) body["slowMs"] = std::atoll(p.flags["slow-ms"].c_str());
    if (p.flags.count("kinds")) {
      Json kinds = Json::array();
      std::string s = p.flags["kinds"];
      // Splits as commaList does, dropping empty parts, so "status,,drop" gives status and drop.
      for (std::size_t start = 0; start <= s.size();) {
        auto comma = s.find(',', start);
        if (comma == std::string::npos) comma = s.size();
        if (comma > start) kinds.push_back(s.substr(start, comma - start));
        start = comma + 1;
      }
      body["kinds"] = kinds;
    }
  } else if (cmd == "requests") {
    // A path prefix may hold characters such as & that would break a query, so httplib builds and
    // escapes it. With no filter the path goes out without a question mark.
    httplib::Params q;
    if (!pos(p, 0).empty()) q.emplace("path", pos(p, 0));
    if (p.flags.count("after")) q.emplace("after", p.flags["after"]);
    path = q.empty() ? "/_admin/requests" : "/_admin/requests?" + httplib::detail::params_to_query_str(q);
  } else if (cmd == "clear-requests") {
    method = "DELETE", path = "/_admin/requests";
  } else if (cmd == "wake") {
    path = "/_admin/wake";
  } else if (cmd == "wake-publish" || cmd == "wake-drop" || cmd == "wake-raw") {
    // substr(5) cuts off "wake-", so wake-drop posts to /_admin/wake/drop.
    method = "POST", path = "/_admin/wake/" + cmd.substr(5);
    putTopic(p, body);
    if (cmd == "wake-publish" && !pos(p, 0).empty()) body["message"] = pos(p, 0);
    // The line is sent even when empty, whereas an empty message is left out above.
    if (cmd == "wake-raw") body["line"] = pos(p, 0);
  } else if (cmd == "wake-settings") {
    method = "POST", path = "/_admin/wake/settings";
    // Only the exact word true gives true; other values are sent as false. A flag that was not
    // given leaves its field out.
    if (p.flags.count("open")) body["open"] = p.flags["open"] == "true";
    if (p.flags.count("keepalive")) body["keepalive"] = p.flags["keepalive"] == "true";
  } else if (cmd == "webhooks") {
    if (!webhookCommand(p, method, path, body)) return usage("webhooks list|create|test|disable|enable|log ...");
  } else if (cmd == "raw") {
    method = pos(p, 0), path = pos(p, 1);
    if (method.empty() || !path.starts_with("/_admin")) return usage("raw METHOD /_admin/... [JSON]");
    // The body is optional; without one the empty object from above is passed on.
    if (!pos(p, 2).empty() && !jsonArg(2)) return usage("the body must be a JSON object");
  } else {
    return usage("unknown command " + cmd);
  }

  auto answer = dataPath.empty() ? overHttp(url, tokenFile, method, path, dumpJson(body))
                                 : onDataFile(dataPath, method, path, dumpJson(body));
  // The reason was printed where the request failed.
  if (!answer) return 1;
  auto parsed = parseJsonLenient(answer->body);
  // With replace, invalid UTF-8 in a string prints as U+FFFD; the default handler would throw. An
  // answer that is not JSON is printed as it came.
  std::string out = parsed ? parsed->dump(2, ' ', false, Json::error_handler_t::replace) : answer->body;
  std::fprintf(stdout, "%s\n", out.c_str());
  // Error answers are printed to stdout too, so a script has to tell them apart by the exit code.
  return answer->status < 400 ? 0 : 1;
}

}  // namespace server
