// relay pair and relay unpair.
#include <fmt/format.h>
#include <unistd.h>

#include "api/client.h"
#include "api/records.h"
#include "cli/command.h"
#include "config/build_settings.h"
#include "config/private_json.h"
#include "config/settings.h"
#include "mac/computer_name.h"
#include "mac/macos_version.h"
#include "mac/paths.h"
#include "mac/run_out.h"
#include "relay/lock.h"
#include "relay/relay_config.h"
#include "setup/launch_agent.h"
#include "setup/pair_input.h"
#include "util/signals.h"
#include "util/strings.h"
#include "util/timefmt.h"
#include "util/utf8.h"

namespace qp {
namespace {

constexpr size_t kMaxDeviceNameChars = 60;

// The first n characters (not bytes) of valid UTF-8 text.
std::string firstChars(const std::string& text, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == n) return text.substr(0, i);
    ++count;
  }
  return text;
}

std::string firstNonBlank(std::initializer_list<std::string> values) {
  for (const auto& v : values) {
    if (std::string t = trim(v); !t.empty()) return t;
  }
  return {};
}

PairRequest buildPairRequest(const std::string& code) {
  PairRequest req;
  req.Code = code;
  req.Platform = "mac";
  req.Mode = "relay";
  req.Name = firstChars(sanitizeUtf8(computerName() + " relay"), kMaxDeviceNameChars);
  RunOutResult model = runOut(systemPath(kSysctl), {"-n", "hw.model"});
  if (!model.err) req.Model = model.out;
  req.OS = osString();
  req.AppVersion = kVersion;
  return req;
}

void warnIfTooOld(App& app, const DeviceConfig& cfg) {
  if (!cfg.tooOld()) return;
  std::string where = trim(cfg.UpdateURL).empty() ? std::string("the Quillpost dashboard") : cfg.UpdateURL;
  app.err << fmt::format("This relay version is too old; download the new one from {}\n", where);
  app.err.flush();
}

// A relay outside the LaunchAgent (which pairing restarts itself) keeps
// running until it notices that relay.json changed.
std::string runningRelayNote(const App& app) {
  std::string holder = relayHolder(app.env);
  if (holder.empty() || holder == "launchd") return {};
  return "A relay is running in another terminal; it stops by itself when it notices the new pairing.\n";
}

// A failure of the pairing files, told as "config" in JSON.
std::unexpected<Failure> configFailure(Error err, std::string hint = {}) {
  return failed(Failure{.error = std::move(err), .hint = std::move(hint), .code = "config"});
}

// The line after pairing again while the account's default device is still
// the old pairing: asked with the API key of config.json or the environment,
// when there is one, and only for people; nothing is said when that cannot be told.
void noteOldDefault(App& app, const std::string& server, const DeviceRef& old, StopToken stop) {
  if (app.json) return;
  auto cli = loadCLIConfig(app.env, server);
  if (!cli || cli->APIKey.empty()) return;
  Client account = newClient(server, "Bearer " + cli->APIKey);
  DeviceList devices;
  if (auto st = account.doRequest(stop, "GET", "/devices", nullptr, devices); !st) return;
  for (const auto& d : devices.Devices) {
    if (!d.IsDefault || d.ID != old.ID) continue;
    progress(app, fmt::format("Your default device is still the old pairing {} ({}); make this Mac the default in "
                              "the dashboard (Phones), or send with --device.\n",
                              quote(d.Name), d.ID));
  }
}

}  // namespace

std::string relayUnpairUsage() {
  return "Usage: quillpost relay unpair [--json]\n"
         "\n"
         "Removes this Mac from your Quillpost account and forgets its token. Texts\n"
         "still queued for it are marked failed by the server.\n";
}

std::string relayPairUsage() {
  return fmt::format(
      "Usage: quillpost relay pair <CODE> [--server URL] [--force] [--json]\n"
      "\n"
      "Pairs this Mac as a relay device. Get the 6-character code in the dashboard:\n"
      "Phones > Add phone > iPhone + Mac relay. The pairing link (quillpost://pair?...) works\n"
      "too. The token is saved to relay.json, readable only by you (0600).\n"
      "--json prints {{\"ok\":true,\"device\":{{\"id\",\"name\"}}}} for the Mac app.\n"
      "\n"
      "Flags:\n"
      "  {:<15}{}\n"
      "  {:<15}{}\n",
      "--server URL", fmt::format("Quillpost server (default {})", kDefaultServer), "--force",
      "Pair again even though this Mac is already paired");
}

Outcome cmdRelayPair(App& app, const Args& args) {
  auto flags = newFlags("relay pair");
  std::string serverFlag;
  bool force = false;
  bool jsonFlag = false;
  flags->stringFlag("server", &serverFlag);
  flags->boolFlag("force", &force);
  flags->boolFlag("json", &jsonFlag);
  std::string usage = relayPairUsage();
  auto parsed = parseArgs(app, *flags, usage, args);
  if (!parsed) return parsed.error();
  if (parsed->size() != 1) return usageFailure("give the pairing code", usage, "usage");
  auto input = parsePairInput(parsed->front());
  if (!input) return usageFailure(input.error().text(), {}, "invalid_code");
  auto saved = loadRelayConfig(app.env);
  // --force replaces a damaged relay.json; the damaged file is kept aside once
  // the new pairing is there to replace it.
  const bool replaceDamaged = !saved && isKind(saved.error(), ErrorKind::damaged) && force;
  if (!saved && !isKind(saved.error(), ErrorKind::notFound) && !replaceDamaged) {
    return configFailure(saved.error(), isKind(saved.error(), ErrorKind::damaged)
                                            ? "To pair again, run: quillpost relay pair <CODE> --force (the damaged "
                                              "file is kept beside it)\n"
                                            : "");
  }
  if (saved && !saved->Token.empty() && !force) {
    return failed(Failure{
        .error = makeError(fmt::format("this Mac is already paired as {} ({}). Run `quillpost relay unpair` first, or "
                                       "pass --force.",
                                       quote(saved->Device.Name), saved->Device.ID)),
        .exit = kExitUsage,
        .style = Failure::Style::verbatim,
        .code = "already_paired",
        .message = fmt::format("this Mac is already paired as {} ({}); unpair it first", quote(saved->Device.Name),
                               saved->Device.ID)});
  }
  std::string chosen = firstNonBlank({serverFlag, input->server, getEnv("QUILLPOST_SERVER")});
  if (chosen.empty() && saved) chosen = saved->Server;
  bool fromEnv = firstNonBlank({serverFlag, input->server}).empty() && !trim(getEnv("QUILLPOST_SERVER")).empty();
  auto server = normalizeServer(chosen);
  if (!server) {
    Error err = fromEnv ? wrap("QUILLPOST_SERVER", server.error()) : server.error();
    // A usage mistake in JSON, a failure of the work for people.
    return failed(Failure{.error = std::move(err), .code = "bad_server", .jsonExit = kExitUsage});
  }

  PairRequest req = buildPairRequest(input->code);
  Json body = toJson(req);
  PairResponse reply;
  SignalStop signals;
  Client client = newClient(*server, "");
  if (auto st = client.doRequest(signals.token(), "POST", "/device/pair", &body, reply); !st) {
    Failure f = withErrorCode(Failure{.error = st.error()});
    // The server's own words say what is wrong with the code.
    const Error* api = findKind(st.error(), ErrorKind::api);
    if (api && (api->code == "invalid_code" || api->code == "code_expired")) f.error = makeError(api->apiMessage);
    return failed(std::move(f));
  }
  if (trim(reply.Token).empty()) {
    return failed(Failure{.error = makeError("the server did not return a device token"), .code = "internal"});
  }

  RelayConfig cfg;
  cfg.Server = *server;
  cfg.Token = reply.Token;
  cfg.Device = {reply.Device.ID, reply.Device.Name};
  cfg.Wake = reply.Wake;
  cfg.Config = reply.Config;
  cfg.Config.clampToRange();
  cfg.PairedAt = isoSeconds(nowTime());
  std::string keptAside;
  if (replaceDamaged) {
    auto aside = setAsideDamaged(app.env.relayConfigPath(), nowTime());
    if (!aside) {
      std::string context =
          fmt::format("paired, but the damaged {} could not be kept aside", app.env.relayConfigPath());
      return configFailure(wrap(context, aside.error()));
    }
    keptAside = *aside;
  }
  if (auto st = saveRelayConfig(app.env, cfg); !st) {
    std::string context = fmt::format("paired, but saving {} failed", app.env.relayConfigPath());
    return configFailure(wrap(context, st.error()));
  }
  // A new pairing starts without the old device's jobs, results or inbound position.
  (void)unlink(app.env.relayStatePath().c_str());

  progress(app, fmt::format("Paired as {} ({}) on {}.\n", quote(cfg.Device.Name), cfg.Device.ID, cfg.Server));
  if (!keptAside.empty()) progress(app, fmt::format("The damaged relay.json was kept as {}\n", keptAside));
  if (saved && !saved->Device.ID.empty() && saved->Device.ID != reply.Device.ID && !reply.Device.IsDefault) {
    noteOldDefault(app, cfg.Server, saved->Device, signals.token());
  }
  progress(app, runningRelayNote(app));
  warnIfTooOld(app, cfg.Config);
  bool restarted = restartAgentIfInstalled(app.env, signals.token());
  Json out = Json::object();
  out["ok"] = true;
  out["device"] = Json{{"id", cfg.Device.ID}, {"name", cfg.Device.Name}};
  return Report{.json = std::move(out),
                .text = restarted ? "The installed relay was restarted with the new pairing.\n"
                                  : "Next: quillpost relay doctor, then quillpost relay install\n",
                .line = true};
}

Outcome cmdRelayUnpair(App& app, const Args& args) {
  auto flags = newFlags("relay unpair");
  bool jsonFlag = false;
  flags->boolFlag("json", &jsonFlag);
  auto parsed = parseArgs(app, *flags, relayUnpairUsage(), args);
  if (!parsed) return parsed.error();
  auto cfg = loadRelayConfig(app.env);
  if (!cfg && !isKind(cfg.error(), ErrorKind::notFound)) {
    // The token the server would need is in the damaged file.
    return configFailure(cfg.error(), isKind(cfg.error(), ErrorKind::damaged)
                                          ? "Remove this Mac in the dashboard (Phones), or pair it again with: "
                                            "quillpost relay pair <CODE> --force (the damaged file is kept beside it)\n"
                                          : "");
  }
  if (!cfg || cfg->Token.empty())
    return Report{.json = Json{{"ok", true}}, .text = "This Mac is not paired.\n", .line = true};
  SignalStop signals;
  Client client = newClient(cfg->Server, "Bearer " + cfg->Token);
  if (auto st = client.doRequest(signals.token(), "POST", "/device/unpair"); !st) {
    const Error* api = findKind(st.error(), ErrorKind::api);
    // A 401 means the server has already forgotten this token: the job is done.
    if (!api || api->status != 401) {
      Failure f = withErrorCode(Failure{.error = st.error()});
      f.error = wrap("could not unpair", st.error());
      return failed(std::move(f));
    }
  }
  cfg->Token.clear();
  if (auto st = saveRelayConfig(app.env, *cfg); !st) return configFailure(st.error());
  (void)unlink(app.env.relayStatePath().c_str());
  std::string text = fmt::format("Removed {} from Quillpost.", quote(cfg->Device.Name));
  if (access(app.env.launchAgentPath().c_str(), F_OK) == 0) {
    text += " The LaunchAgent is still installed; remove it with: quillpost relay uninstall";
  }
  text += "\n" + runningRelayNote(app);
  return Report{.json = Json{{"ok", true}}, .text = text, .line = true};
}

}  // namespace qp
