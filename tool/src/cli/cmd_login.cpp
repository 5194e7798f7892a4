// login and logout: check and save the API key, or forget it.
#include <fmt/format.h>

#include "api/client.h"
#include "api/records.h"
#include "cli/commands.h"
#include "cli/exit_code.h"
#include "cli/flags.h"
#include "cli/output.h"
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

int usageError(App& app, const std::string& message) {
  app.err << "error: " << message << "\n\n" << loginUsage();
  app.err.flush();
  return kExitUsage;
}

}  // namespace

int cmdLogin(App& app, const Args& args) {
  auto flags = newFlags("login");
  std::string serverFlag;
  flags->stringFlag("server", &serverFlag);
  auto parsed = parse(app, *flags, loginUsage(), args);
  if (!parsed.ok) return parsed.code;
  if (parsed.positional.size() != 1) return usageError(app, "give one API key");
  std::string key = trim(parsed.positional[0]);
  if (key == "-") {
    promptAtTerminal(app.err, "Paste the API key, then press Return:");
    auto line = readStdinLine(kMaxKeyLine);
    if (!line) return fail(app, line.error());
    key = trim(*line);
  }
  if (key.empty()) return usageError(app, "give one API key");
  if (key.find_first_of(" \t\r\n") != std::string::npos) {
    app.err << "error: an API key has no spaces. Copy the whole key from the dashboard (API keys).\n";
    return kExitUsage;
  }

  auto saved = readCLIConfig(app.env);
  if (!saved) return fail(app, saved.error());
  std::string chosen = serverFlag;
  bool fromEnv = chosen.empty() && !trim(getEnv("QUILLPOST_SERVER")).empty();
  if (chosen.empty()) chosen = trim(getEnv("QUILLPOST_SERVER"));
  if (chosen.empty()) chosen = currentServer(saved->Server);
  auto server = normalizeServer(chosen);
  if (!server) return fail(app, fromEnv ? wrap("QUILLPOST_SERVER", server.error()) : server.error());

  SignalStop interrupt;
  Client client = newClient(*server, "Bearer " + key);
  IdentityReply me;
  if (auto st = client.doRequest(interrupt.token(), "GET", "/auth/me", nullptr, me); !st) return fail(app, st.error());

  CLIConfig next;
  next.Server = *server;
  next.APIKey = key;
  if (auto st = saveCLIConfig(app.env, next); !st) return fail(app, st.error());
  std::string who = trimView(me.UserName).empty() ? std::string("your account") : shown(me.UserName);
  app.out << fmt::format("Saved. The key works for {} on {}.\nTry: quillpost devices\n", who, *server);
  app.out.flush();
  return kExitOk;
}

int cmdLogout(App& app, const Args& args) {
  auto flags = newFlags("logout");
  auto parsed = parse(app, *flags, logoutUsage(), args);
  if (!parsed.ok) return parsed.code;
  auto raw = readPrivateJSON(app.env.cliConfigPath(), cliConfigShape());
  if (!raw) {
    if (!isKind(raw.error(), ErrorKind::notFound)) return fail(app, raw.error());
    app.out << "No API key was saved.\n";
    app.out.flush();
    return kExitOk;
  }
  CLIConfig saved = cliConfigFromJson(*raw);
  if (saved.APIKey.empty()) {
    app.out << "No API key was saved.\n";
    app.out.flush();
    return kExitOk;
  }
  saved.APIKey.clear();
  if (auto st = saveCLIConfig(app.env, saved); !st) return fail(app, st.error());
  app.out << "Removed the saved API key. Revoke it in the dashboard if it is no longer needed.\n";
  app.out.flush();
  return kExitOk;
}

}  // namespace qp
