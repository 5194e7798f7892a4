// The doctor's raw checks, in the order people read them.
#include <fmt/format.h>
#include <sys/stat.h>

#include "api/client.h"
#include "config/build_settings.h"
#include "config/self_path.h"
#include "config/settings.h"
#include "mac/chatdb.h"
#include "mac/macos_version.h"
#include "mac/osa_sender.h"
#include "mac/paths.h"
#include "mac/run_out.h"
#include "relay/lock.h"
#include "relay/relay_config.h"
#include "setup/budget.h"
#include "setup/doctor.h"
#include "setup/grant_target.h"
#include "setup/launch_agent.h"
#include "util/strings.h"
#include "util/subprocess.h"
#include "util/timefmt.h"

namespace qp {
namespace {

// The health request and the check-in share this much of the run's budget.
constexpr std::chrono::seconds kServerBudget{15};

bool isFolder(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

std::string firstWord(const std::string& text) {
  constexpr const char* kSpace = " \t\n\r\f\v";
  auto start = text.find_first_not_of(kSpace);
  if (start == std::string::npos) return {};
  auto end = text.find_first_of(kSpace, start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string serverForDoctor(bool loaded, const RelayConfig* cfg) {
  if (loaded && cfg && !cfg->Server.empty()) return cfg->Server;
  if (auto norm = normalizeServer(getEnv("QUILLPOST_SERVER"))) return *norm;
  return kDefaultServer;
}

}  // namespace

void Doctor::add(std::string name, CheckStatus status, std::string detail, std::string fix) {
  checks_.push_back({std::move(name), status, std::move(detail), std::move(fix)});
}

void Doctor::remoteSwitches(const SyncResponse& reply) {
  const DeviceConfig& c = reply.Config;
  bool tooOld = reply.UpdateRequired || olderThan(kVersion, c.MinAppVersion);
  if (tooOld) {
    std::string needs = c.MinAppVersion.empty() ? std::string("a newer build") : c.MinAppVersion + " or later";
    std::string where = c.UpdateURL.empty()
                            ? std::string("the Quillpost dashboard (Phones > Add phone > iPhone + Mac relay)")
                            : c.UpdateURL;
    add("Version", CheckStatus::fail,
        fmt::format("this relay ({}) is too old; the server needs {} and sends it nothing", kVersion, needs),
        "Download the new one from " + where + ", replace the binary, then run: quillpost relay install");
  } else if (!c.MinAppVersion.empty()) {
    add("Version", CheckStatus::ok, fmt::format("{} (the server accepts {} or later)", kVersion, c.MinAppVersion));
  } else {
    add("Version", CheckStatus::ok, kVersion);
  }
  if (c.sendingOn()) {
    add("Sending", CheckStatus::ok, "enabled by the server");
  } else {
    add("Sending", CheckStatus::warn, "paused by the server: no texts go out from any phone until it is turned back on",
        "Nothing to do on this Mac; the relay resumes on its own.");
  }
}

void Doctor::checkServerAndToken(StopToken budget, bool configLoaded, const RelayConfig* cfg) {
  std::string server = serverForDoctor(configLoaded, cfg);
  Budget serverBudget(kServerBudget, budget);
  Client health = newClient(server, "");
  HealthReply reply;
  auto st = health.doRequest(serverBudget.token(), "GET", "/health", nullptr, reply);
  if (st && !reply.OK) st = fail("the server did not say ok");
  if (!st) {
    add("Server", CheckStatus::fail, server + " is not reachable: " + st.error().text(),
        "Check the internet connection and the server address (relay pair --server).");
    return;
  }
  add("Server", CheckStatus::ok, fmt::format("{} answers (version {})", server, reply.Version));
  if (!configLoaded || cfg == nullptr || cfg->Token.empty()) return;

  Client device = newClient(server, "Bearer " + cfg->Token);
  SyncRequest probe;
  probe.Results = std::vector<JobResult>{};
  probe.Received = std::vector<Received>{};
  probe.Want = 0;
  Json body = toJson(probe);
  SyncResponse sync;
  if (auto s = device.doRequest(serverBudget.token(), "POST", "/device/sync", &body, sync); !s) {
    const Error* api = findKind(s.error(), ErrorKind::api);
    if (api && api->status == 401) {
      add("Device token", CheckStatus::fail,
          "the server does not accept this Mac's token: it was removed in the dashboard",
          "Pair again: quillpost relay pair <CODE> --force");
    } else {
      add("Device token", CheckStatus::fail, "check-in failed: " + s.error().text(), "Run doctor again in a minute.");
    }
    return;
  }
  if (sync.Device.Enabled) {
    add("Device token", CheckStatus::ok, fmt::format("valid for {} (one check-in was made)", quote(sync.Device.Name)));
  } else {
    add("Device token", CheckStatus::warn,
        fmt::format("valid, but {} is turned off in the dashboard, so it gets no texts", quote(sync.Device.Name)),
        "Turn it on in the dashboard: Devices.");
  }
  remoteSwitches(sync);
}

void Doctor::run(StopToken budget) {
  // 1. macOS
  MacOSVersion ver = macOSVersion();
  int major = macOSMajor(ver.product);
  if (ver.product.empty()) {
    add("macOS", CheckStatus::fail, "could not read the macOS version (sw_vers)", "Run this on a Mac.");
  } else if (major > 10 || (major == 10 && !oldScriptWords(ver.product))) {
    add("macOS", CheckStatus::ok, "macOS " + ver.product + " (" + ver.build + ")");
  } else {
    add("macOS", CheckStatus::warn,
        "macOS " + ver.product + " is older than 11; the relay uses the old Messages script names",
        "Update macOS if you can; the relay is tested on macOS 11 and later.");
  }

  // 2. Messages
  std::string messagesAt;
  for (auto place : {kSystemMessagesApp, kMessagesApp}) {
    if (isFolder(systemPath(place))) {
      messagesAt = std::string(place);
      break;
    }
  }
  if (!messagesAt.empty()) {
    add("Messages", CheckStatus::ok, "Messages.app is at " + messagesAt);
  } else {
    add("Messages", CheckStatus::fail, "Messages.app was not found",
        "Messages ships with macOS; reinstall macOS or restore it.");
  }

  // 3. sqlite3
  RunOutResult sq = runOut(systemPath(kSqlite3), {"--version"});
  if (sq.err) {
    add("sqlite3", CheckStatus::fail, "/usr/bin/sqlite3 did not run: " + sq.err->text(),
        "sqlite3 ships with macOS; check that /usr/bin/sqlite3 exists.");
  } else {
    std::string word = firstWord(sq.out);
    add("sqlite3", CheckStatus::ok, "sqlite3 " + (word.empty() ? std::string("?") : word));
  }

  // 4. chat.db and 5. Text Message Forwarding
  const std::string& path = env_.ChatDB;
  auto db = openChatDBWith(path, systemPath(kSqlite3));
  if (!db) {
    const Error& e = db.error();
    if (isKind(e, ErrorKind::chatNoAccess)) {
      add("chat.db", CheckStatus::fail,
          "macOS does not let quillpost read " + path +
              " (Full Disk Access is off). Without it incoming texts are not forwarded and sends are not confirmed.",
          fdaTargets());
    } else if (isKind(e, ErrorKind::chatMissing)) {
      add("chat.db", CheckStatus::fail, "there is no " + path,
          "Open Messages on this Mac and sign in with the Apple Account your iPhone uses, then turn on Text Message "
          "Forwarding on the iPhone.");
    } else {
      add("chat.db", CheckStatus::fail, "could not read " + path + ": " + e.text(), fdaTargets());
    }
  } else {
    auto maxRow = db->maxRowID();
    add("chat.db", CheckStatus::ok, fmt::format("readable ({}, {} messages so far)", path, maxRow ? *maxRow : 0));
    // The grant this run has is its terminal's (or the application's); the
    // LaunchAgent's relay is asked about on its own.
    if (exists(env_.launchAgentPath()) && !runByLaunchAgent()) {
      std::string agent = installedAgentProgram(env_.launchAgentPath());
      if (agent.empty()) agent = agentProgramPath();
      add("LaunchAgent access", CheckStatus::info,
          fmt::format("not checked: this run has the Full Disk Access of {}; the LaunchAgent runs {}, which needs "
                      "its own",
                      grantHolderFor(agentProgramPath(), getEnv("TERM_PROGRAM")), agent),
          fmt::format("System Settings > Privacy & Security > Full Disk Access: add {} (press + and Cmd-Shift-G to "
                      "type the path). The relay's log says when it is refused: {}",
                      agent, agentLogPath(env_)));
    }
    SysTime since = nowTime() - std::chrono::hours(24 * 30);
    auto sms = db->countSince("SMS", since);
    Result<int64_t> total = sms;
    if (sms) {
      auto rcs = db->countSince("RCS", since);
      total = rcs ? Result<int64_t>(*sms + *rcs) : rcs;
    }
    if (!total) {
      add("Text Message Forwarding", CheckStatus::warn,
          "could not count SMS and RCS in chat.db: " + total.error().text());
    } else if (*total > 0) {
      add("Text Message Forwarding", CheckStatus::ok,
          fmt::format("{} SMS and RCS in Messages on this Mac in the last 30 days", *total));
    } else {
      add("Text Message Forwarding", CheckStatus::warn, "no SMS or RCS in Messages on this Mac in the last 30 days",
          "On the iPhone: Settings > Apps > Messages > Text Message Forwarding, turn this Mac on. Both must use the "
          "same Apple Account in Messages.");
    }
  }

  // 6. AppleScript
  if (auto st = compileCheck(budget, oldScriptWords(ver.product)); !st) {
    add("AppleScript", CheckStatus::fail, "the Messages send script does not compile: " + st.error().text(),
        "Make sure Messages.app is intact; then report this with your macOS version.");
  } else {
    add("AppleScript", CheckStatus::ok, "the Messages send script compiles (osacompile; nothing was run)");
  }

  // 7. Automation: asking would start Messages, which the doctor never does.
  add("Automation", CheckStatus::info, "not checked: checking would need to talk to Messages",
      "The first text the relay sends asks whether quillpost may control Messages: click OK. If you clicked Don't "
      "Allow, turn it on in System Settings > Privacy & Security > Automation.");

  // 8. Pairing
  auto cfg = loadRelayConfig(env_);
  if (!cfg) {
    if (isKind(cfg.error(), ErrorKind::notFound)) {
      add("Pairing", CheckStatus::fail, "this Mac is not paired (" + env_.relayConfigPath() + " is missing)",
          "In the dashboard: Phones > Add phone > iPhone + Mac relay, then run: quillpost relay pair <CODE>");
    } else if (isKind(cfg.error(), ErrorKind::damaged)) {
      add("Pairing", CheckStatus::fail, cfg.error().text(),
          "Pair again: quillpost relay pair <CODE> --force (the damaged relay.json is kept beside it under a dated "
          "name)");
    } else {
      add("Pairing", CheckStatus::fail, cfg.error().text(), "Pair again: quillpost relay pair <CODE> --force");
    }
  } else if (!cfg->Token.empty()) {
    std::string mode;
    struct stat st{};
    if (stat(env_.relayConfigPath().c_str(), &st) == 0) mode = fmt::format(", file mode {:04o}", st.st_mode & 0777);
    add("Pairing", CheckStatus::ok,
        fmt::format("paired as {} ({}) on {}{}", quote(cfg->Device.Name), cfg->Device.ID, cfg->Server, mode));
  } else {
    add("Pairing", CheckStatus::fail, "relay.json has no token (the Mac was unpaired or removed)",
        "Pair again: quillpost relay pair <CODE>");
  }

  // 9 to 12. Server, device token, version, sending
  checkServerAndToken(budget, cfg.has_value(), cfg ? &*cfg : nullptr);

  // 13. Wake channel
  if (cfg && !cfg->Wake.URL.empty()) {
    if (auto w = normalizeServer(cfg->Wake.URL); !w) {
      add("Wake channel", CheckStatus::warn, "the wake address is not usable: " + w.error().text(), "Pair again.");
    } else {
      add("Wake channel", CheckStatus::ok, "ntfy topic saved; texts wake the relay within seconds");
    }
  }

  // 14. Relay
  if (relayRunning(env_)) {
    add("Relay", CheckStatus::ok, "a relay is running on this Mac");
  } else {
    add("Relay", CheckStatus::info, "no relay is running right now",
        "Start it with: quillpost relay install (or relay run to watch it)");
  }

  // 15. The former product's LaunchAgent
  if (exists(env_.legacyLaunchAgentPath())) {
    add("Old LaunchAgent", CheckStatus::warn,
        "the Ferrylink LaunchAgent (app.ferrylink.relay) is still installed and may run a second relay",
        "Run: quillpost relay install (it replaces the old one), or quillpost relay uninstall");
  }

  // 16. LaunchAgent
  std::string plist = env_.launchAgentPath();
  if (!exists(plist)) {
    add("LaunchAgent", CheckStatus::info, "not installed; the relay runs only while `quillpost relay run` is open",
        "To start it at login: quillpost relay install");
  } else if (env_.RealHome) {
    AgentStatus agent = agentLoaded();
    if (agent.loaded) {
      add("LaunchAgent", CheckStatus::ok,
          "installed and loaded (state " + (agent.state.empty() ? std::string("unknown") : agent.state) +
              "), logs in " + agentLogPath(env_));
    } else {
      add("LaunchAgent", CheckStatus::warn, "installed but not loaded", "Run: quillpost relay install");
    }
  } else {
    add("LaunchAgent", CheckStatus::info, "installed at " + plist + " (--home is set, launchd not asked)");
  }

  // 17. Quarantine, only when flagged
  if (auto self = startedExecutablePath()) {
    ProcessSpec call;
    call.program = systemPath(kXattr);
    call.args = {"-p", "com.apple.quarantine", *self};
    auto r = runProcess(budget, call);
    if (r && r->success()) {
      if (std::string flag = trim(r->out + r->err); !flag.empty()) {
        add("Quarantine", CheckStatus::warn, *self + " still carries the download quarantine flag",
            "Run: xattr -d com.apple.quarantine " + *self);
      }
    }
  }
}

}  // namespace qp
