// login and logout: check and save the API key, or forget it.
#include <fmt/format.h>

#include "api/client.h"
#include "api/records.h"
#include "cli/command.h"
#include "cli/stdin_input.h"
#include "cli/text_format.h"
#include "cli/text_usage.h"
#include "config/private_json.h"
#include "config/settings.h"
#include "util/signals.h"
#include "util/strings.h"

namespace qp {
namespace {

constexpr size_t kMaxKeyLine = 64 * 1024;

std::unexpected<Failure> usageError(const std::string& message) { return usageFailure(message, loginUsage()); }

}  // namespace

Outcome cmdLogin(App& app, const Args& args) {
  auto flags = newFlags("login");
  std::string serverFlag;
  flags->stringFlag("server", &serverFlag);
  auto parsed = parseArgs(app, *flags, loginUsage(), args);
  if (!parsed) return parsed.error();
  if (parsed->size() != 1) return usageError("give one API key");
  std::string key = trim(parsed->front());
  if (key == "-") {
    promptAtTerminal(app.err, "Paste the API key, then press Return:");
    auto line = readStdinLine(kMaxKeyLine);
    if (!line) return failed(line.error());
    key = trim(*line);
  }
  if (key.empty()) return usageError("give one API key");
  if (key.find_first_of(" \t\r\n") != std::string::npos) {
    return usageFailure("an API key has no spaces. Copy the whole key from the dashboard (API keys).");
  }

  auto saved = readCLIConfig(app.env);
  if (!saved) return failed(saved.error());
  std::string chosen = serverFlag;
  bool fromEnv = chosen.empty() && !trim(getEnv("QUILLPOST_SERVER")).empty();
  if (chosen.empty()) chosen = trim(getEnv("QUILLPOST_SERVER"));
  if (chosen.empty()) chosen = currentServer(saved->Server);
  auto server = normalizeServer(chosen);
  if (!server) return failed(fromEnv ? wrap("QUILLPOST_SERVER", server.error()) : server.error());

  SignalStop interrupt;
  Client client = newClient(*server, "Bearer " + key);
  IdentityReply me;
  if (auto st = client.doRequest(interrupt.token(), "GET", "/auth/me", nullptr, me); !st) return failed(st.error());

  CLIConfig next;
  next.Server = *server;
  next.APIKey = key;
  if (auto st = saveCLIConfig(app.env, next); !st) return failed(st.error());
  std::string who = trimView(me.UserName).empty() ? std::string("your account") : shown(me.UserName);
  return Report{.text = fmt::format("Saved. The key works for {} on {}.\nTry: quillpost devices\n", who, *server)};
}

Outcome cmdLogout(App& app, const Args& args) {
  auto flags = newFlags("logout");
  auto parsed = parseArgs(app, *flags, logoutUsage(), args);
  if (!parsed) return parsed.error();
  auto raw = readPrivateJSON(app.env.cliConfigPath(), cliConfigShape());
  if (!raw) {
    if (!isKind(raw.error(), ErrorKind::notFound)) return failed(raw.error());
    return Report{.text = "No API key was saved.\n"};
  }
  CLIConfig saved = cliConfigFromJson(*raw);
  if (saved.APIKey.empty()) return Report{.text = "No API key was saved.\n"};
  saved.APIKey.clear();
  if (auto st = saveCLIConfig(app.env, saved); !st) return failed(st.error());
  return Report{.text = "Removed the saved API key. Revoke it in the dashboard if it is no longer needed.\n"};
}

}  // namespace qp
