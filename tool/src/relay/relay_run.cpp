// `quillpost relay run`: flags, checks, the lock, and the relay until it stops.
#include "relay/relay_run.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>

#include "cli/command.h"
#include "config/self_path.h"
#include "config/settings.h"
#include "mac/macos_version.h"
#include "mac/osa_sender.h"
#include "relay/events.h"
#include "relay/flag_value.h"
#include "relay/lock.h"
#include "relay/logger.h"
#include "relay/relay.h"
#include "relay/signal_mask.h"
#include "relay/state.h"
#include "relay/timings.h"
#include "util/atomic_file.h"
#include "util/escape.h"
#include "util/joining_thread.h"
#include "util/signals.h"
#include "util/stop_token.h"
#include "util/strings.h"
#include "util/wait.h"

namespace qp {
namespace {

constexpr const char* kRunUsage =
    "Usage: quillpost relay run [--dry-run] [--service sms|imessage|auto]\n"
    "\n"
    "Runs the relay in the foreground until Ctrl-C. It keeps the wake channel\n"
    "open, checks in every pollSeconds, sends each job through Messages, confirms\n"
    "it in chat.db, and forwards incoming texts. Logs go to standard output; they\n"
    "show message ids and masked numbers, never message text.\n"
    "\n"
    "Flags:\n"
    "  --events json Print one JSON object per line on stdout (started, synced,\n"
    "                sent, failed, received, paused, resumed, update_required,\n"
    "                unpaired, error) for the Mac app; logs then go to stderr.\n"
    "                Events never carry message text or phone numbers.\n"
    "  --service S   sms (default): send as SMS from the iPhone's number\n"
    "                imessage: send as iMessage\n"
    "                auto: try SMS, and use iMessage if SMS fails\n"
    "  --dry-run     Do not touch Messages: report every job as sent. For testing\n"
    "                the connection; nothing leaves the Mac.\n";

}  // namespace

std::string relayRunUsage() { return kRunUsage; }

JoiningThread stopWhenOrphaned(StopToken ctx, std::function<void()> stop, std::function<pid_t()> parentID,
                               std::chrono::milliseconds interval) {
  pid_t first = parentID();
  auto body = [ctx, stop = std::move(stop), parentID = std::move(parentID), interval, first](StopToken own) {
    StopSource either;
    StopCallback a(ctx, [&either] { either.request_stop(); });
    StopCallback b(own, [&either] { either.request_stop(); });
    while (sleepFor(either.get_token(), interval)) {
      if (parentID() != first) {
        stop();
        return;
      }
    }
  };
  JoiningThread watch;
  withStopSignalsBlocked([&] { watch = JoiningThread(std::move(body)); });
  return watch;
}

Outcome cmdRelayRun(App& app, const Args& args) {
  bool dryRun = false;
  std::string service = "sms";
  std::string eventsMode;
  auto flags = newFlags("relay run");
  flags->boolFlag("dry-run", &dryRun);
  flags->stringFlag("service", &service);
  flags->stringFlag("events", &eventsMode);

  std::unique_ptr<EventSink> sink;
  if (auto v = flagValue(args, "events"); v && *v == "json") sink = std::make_unique<EventSink>(app.out);
  // With --events json, a usage mistake is told as an event, and the event is the report.
  auto usageEvent = [&](const std::string& message) {
    sink->emit("error", Json{{"code", "usage"}, {"message", message}});
    return done(kExitUsage);
  };

  if (sink) {
    std::vector<std::string> rest;
    std::string message;
    auto outcome = flags->parseFlags(args, rest, message);
    if (outcome == FlagSet::Outcome::help) {
      // Standard output carries only events.
      app.err << kRunUsage;
      return done();
    }
    if (outcome == FlagSet::Outcome::error) return usageEvent(message);
    if (!rest.empty()) return usageEvent(fmt::format("unexpected {}", quote(rest.front())));
    if (!app.env.unknownBecause.empty()) return failed(noHome(app));
  } else {
    auto parsed = parseArgs(app, *flags, kRunUsage, args);
    if (!parsed) return parsed.error();
    if (!parsed->empty()) return usageFailure("unexpected " + quote(parsed->front()), kRunUsage);
  }
  if (!eventsMode.empty() && eventsMode != "json") {
    if (sink) return usageEvent("--events takes json");
    return usageFailure("--events takes json", kRunUsage);
  }
  Service chosen = fromText<Service>(toLower(service)).value_or(Service::unknown);
  if (!isChoosable(chosen)) {
    if (sink) return usageEvent("--service is sms, imessage or auto");
    return usageFailure("--service is sms, imessage or auto");
  }

  // A reader that went away (the application quit, a closed pipe) must not
  // end the relay between a saved outcome and its report: writes to it fail
  // and are ignored instead.
  ::signal(SIGPIPE, SIG_IGN);
  std::ostream& logStream = sink ? app.err : app.out;
  // The log and the event stream are independent writers; a log line must
  // not flush the other stream on its way.
  if (sink) app.err.tie(nullptr);
  // With --events json the error is also an event, and its line for people
  // is the error's text alone.
  auto failWith = [&](const std::string& code, const Error& err) -> Outcome {
    if (!sink) return failed(err);
    sink->emit("error", Json{{"code", code}, {"message", err.text()}});
    return failed(Failure{.error = makeError("error: " + escapeControls(err.text(), EscapeStyle::terminal)),
                          .style = Failure::Style::plain});
  };
  bool launchd = runByLaunchAgent();
  // The not-set-up lines, which a LaunchAgent's relay ends with 0 so that launchd leaves it stopped.
  auto notSetUp = [&](const char* line) {
    return failed(
        Failure{.error = makeError(line), .exit = launchd ? kExitOk : kExitNotSetUp, .style = Failure::Style::plain});
  };

  auto cfg = loadRelayConfig(app.env);
  if (!cfg || cfg->Token.empty()) {
    if (!cfg && !isKind(cfg.error(), ErrorKind::notFound)) return failWith("config", cfg.error());
    if (sink) sink->emit("unpaired");
    return notSetUp("This Mac is not paired. Run: quillpost relay pair <CODE>");
  }

  auto lock = lockRelay(app.env, launchd ? "launchd" : sink ? "app" : "terminal");
  if (!lock && launchd && isKind(lock.error(), ErrorKind::relayRunning)) {
    // The LaunchAgent's KeepAlive restarts a relay that exits non-zero, every
    // ThrottleInterval for as long as the other relay runs; exit 0 is the one
    // it leaves alone, so this relay stays stopped until the next login.
    return failed(Failure{.error = lock.error(),
                          .exit = kExitOk,
                          .style = Failure::Style::verbatim,
                          .hint = "This relay stays stopped while the other one runs, and starts again at the next "
                                  "login.\n"});
  }
  if (!lock) return failWith(errorCode(lock.error()), lock.error());
  // Saves cut short by a crash leave their temporary files; only this relay
  // writes the state file, and a save of the settings takes milliseconds.
  removeLeftoverTemporaries(app.env.relayStatePath(), std::chrono::seconds(0));
  removeLeftoverTemporaries(app.env.relayConfigPath(), std::chrono::minutes(10));

  std::string stateNotice;
  auto state = loadStateOrStartOver(app.env.relayStatePath(), nowTime, stateNotice);
  if (!state) return failWith("state", state.error());

  RelayTimings timings = relayTimings();
  OsaSender sender = newOsaSender(oldScriptWords(macOSVersion().product));
  sender.timeout = timings.sendTimeout;

  Logger log(logStream);
  if (!stateNotice.empty()) log.write(stateNotice);
  auto relay = newRelay(app.env, *cfg, **state, sender, dryRun, chosen, log, timings);
  relay->events = sink.get();

  SignalStop signals;
  JoiningThread orphanWatch;
  if (sink) {
    orphanWatch = stopWhenOrphaned(
        signals.token(), [&signals] { signals.source().request_stop(); }, [] { return ::getppid(); },
        std::chrono::seconds(2));
  }
  auto st = relay->run(signals.token());
  if (orphanWatch.joinable()) {
    orphanWatch.request_stop();
    orphanWatch.join();
  }
  if (st) return done();
  if (isKind(st.error(), ErrorKind::thisMacWasRemoved)) {
    return notSetUp("This Mac was removed from Quillpost. Pair it again: quillpost relay pair <CODE>");
  }
  return failWith("internal", st.error());
}

}  // namespace qp
