#include "setup/relay_status.h"

#include <fmt/format.h>

#include "cli/command.h"
#include "config/build_settings.h"
#include "relay/lock.h"
#include "util/strings.h"

namespace qp {
namespace {

// A time for people: local date, hours:minutes and the zone's abbreviation.
std::string localTimeText(const std::string& text) {
  auto t = parseRFC3339(text);
  if (!t) return text;
  return formatLocal(*t, "%Y-%m-%d %H:%M %Z");
}

std::string serverFromEnvironment() {
  std::string s = trim(getEnv("QUILLPOST_SERVER"));
  if (!s.empty()) {
    if (auto norm = normalizeServer(s)) return *norm;
  }
  return kDefaultServer;
}

}  // namespace

std::string relayStatusUsage() {
  return "Usage: quillpost relay status [--json]\n"
         "\n"
         "Shows the pairing, whether a relay is running, the last sync, today's\n"
         "counts and the server's switches. It reads local files only (no network),\n"
         "so it is instant. --json prints one object for the Mac app.\n";
}

Json toJson(const RelayStatus& s) {
  Json j = Json::object();
  j["paired"] = s.Paired;
  j["server"] = s.Server;
  if (s.Device) j["device"] = Json{{"id", s.Device->ID}, {"name", s.Device->Name}};
  if (!s.LastSyncAt.empty()) j["lastSyncAt"] = s.LastSyncAt;
  j["today"] = Json{{"sent", s.Today.sent}, {"failed", s.Today.failed}, {"received", s.Today.received}};
  j["sendingEnabled"] = s.SendingEnabled;
  j["updateRequired"] = s.UpdateRequired;
  if (!s.UpdateURL.empty()) j["updateUrl"] = s.UpdateURL;
  j["running"] = s.Running;
  return j;
}

Result<RelayStatus> readRelayStatus(const Env& env, SysTime now) {
  RelayStatus st;
  st.Running = relayRunning(env);
  st.Server = serverFromEnvironment();
  auto cfg = loadRelayConfig(env);
  if (!cfg) {
    if (isKind(cfg.error(), ErrorKind::notFound)) return st;
    return unexpected(cfg.error());
  }
  if (!cfg->Server.empty()) st.Server = cfg->Server;
  if (cfg->Token.empty()) return st;
  st.Paired = true;
  st.Device = cfg->Device;
  st.SendingEnabled = cfg->Config.sendingOn();
  st.UpdateURL = cfg->Config.UpdateURL;
  auto state = loadState(env.relayStatePath(), [now] { return now; });
  if (!state) return unexpected(state.error());
  auto [lastSync, updateFlag] = (*state)->lastSync();
  st.LastSyncAt = lastSync;
  st.UpdateRequired = updateFlag || olderThan(kVersion, cfg->Config.MinAppVersion);
  st.Today = (*state)->today(now);
  return st;
}

Outcome cmdRelayStatus(App& app, const Args& args) {
  auto flags = newFlags("relay status");
  bool json = false;
  flags->boolFlag("json", &json);
  std::string usage = relayStatusUsage();
  auto parsed = parseArgs(app, *flags, usage, args);
  if (!parsed) return parsed.error();
  if (!parsed->empty()) return usageFailure("unexpected " + quote(parsed->front()), usage, "usage");
  auto st = readRelayStatus(app.env, nowTime());
  if (!st) return failed(Failure{.error = st.error(), .code = "config"});
  std::string text;
  if (st->Paired) {
    text += fmt::format("Paired as {} ({}) on {}\n", quote(st->Device->Name), st->Device->ID, st->Server);
  } else {
    text += fmt::format("Not paired (server {}). Pair with: quillpost relay pair <CODE>\n", st->Server);
  }
  text += fmt::format("Relay:     {}\n", st->Running ? "running" : "not running");
  if (st->Paired) {
    text +=
        fmt::format("Last sync: {}\n", st->LastSyncAt.empty() ? std::string("never") : localTimeText(st->LastSyncAt));
    text += fmt::format("Today:     {} sent, {} failed, {} received\n", st->Today.sent, st->Today.failed,
                        st->Today.received);
    text += fmt::format("Sending:   {}\n", st->SendingEnabled ? "on" : "paused by the server");
    if (st->UpdateRequired) {
      std::string where = trim(st->UpdateURL).empty() ? std::string("the Quillpost dashboard") : st->UpdateURL;
      text += fmt::format("Version:   {} is too old; download the new one from {}\n", kVersion, where);
    }
  }
  return Report{.json = toJson(*st), .text = text, .line = true};
}

}  // namespace qp
