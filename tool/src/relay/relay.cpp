#include "relay/relay.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "api/retry_after.h"
#include "config/build_settings.h"
#include "config/self_path.h"
#include "mac/battery.h"
#include "mac/network_kind.h"
#include "mac/paths.h"
#include "mac/run_out.h"
#include "mac/terminal.h"
#include "relay/signal_mask.h"
#include "util/joining_thread.h"
#include "util/stop_token.h"
#include "util/strings.h"

namespace qp {

using Steady = std::chrono::steady_clock;

namespace {
constexpr size_t kFallbackCapacity = 64;

// What changes when a file is rewritten or replaced: device and inode (every
// writer of relay.json replaces it by a rename), size, and the change and
// modification times in whole seconds (the portable fields).
std::optional<std::array<std::int64_t, 5>> fileStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::array<std::int64_t, 5>{static_cast<std::int64_t>(st.st_dev), static_cast<std::int64_t>(st.st_ino),
                                     static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtime),
                                     static_cast<std::int64_t>(st.st_ctime)};
}

}  // namespace

Relay::Relay(Env env, RelayConfig cfg, State& state, Sender& sender, bool dryRun, Service service, Logger& log,
             RelayTimings timings)
    : env_(std::move(env)),
      api_(newClient(cfg.Server, "Bearer " + cfg.Token)),
      openChat_([](const std::string& path) -> Result<std::shared_ptr<const ChatReader>> {
        auto db = openChatDB(path);
        if (!db) return unexpected(db.error());
        return std::make_shared<const ChatDB>(std::move(*db));
      }),
      postSync_([this](StopToken ctx, const SyncRequest& req, SyncResponse& answer) {
        Json body = toJson(req);
        return api_.doRequest(ctx, "POST", "/device/sync", &body, answer);
      }),
      state_(state),
      sender_(sender),
      dryRun_(dryRun),
      service_(service),
      log_(log),
      now_(nowTime),
      t_(timings),
      cfg_(cfg),
      ownToken_(cfg.Token) {}

Relay::~Relay() = default;

std::unique_ptr<Relay> newRelay(const Env& env, const RelayConfig& cfg, State& state, Sender& sender, bool dryRun,
                                Service service, Logger& log, RelayTimings timings) {
  return std::make_unique<Relay>(env, cfg, state, sender, dryRun, service, log, timings);
}

DeviceConfig Relay::config() {
  std::lock_guard lock(mu_);
  return cfg_.Config;
}

std::chrono::milliseconds Relay::pollEvery() {
  long long secs = config().PollSeconds;
  if (secs < 10) secs = 60;  // settings that never came from a server
  return saturatingMs(secs, 1000);
}

void Relay::trigger() {
  {
    std::lock_guard lock(queueMu_);
    syncNow_ = true;
  }
  queueCv_.notify_all();
}

void Relay::kickWatch() { watchKick_.notify(); }

bool Relay::pushFallback(const std::string& id) {
  {
    std::lock_guard lock(queueMu_);
    if (fallback_.size() >= kFallbackCapacity) return false;
    fallback_.push_back(id);
  }
  queueCv_.notify_all();
  return true;
}

bool Relay::canSend() {
  std::lock_guard lock(mu_);
  return !tooOld_ && !paused_;
}

bool Relay::pairingIsOurs() {
  if (pairingLost_) return false;
  if (tokenForgotten_) return true;
  auto stamp = fileStamp(env_.relayConfigPath());
  std::lock_guard lock(pairingMu_);
  if (stamp && stamp == relayJsonStamp_) return true;
  auto onDisk = loadRelayConfig(env_);
  bool ours = onDisk && !ownToken_.empty() && onDisk->Token == ownToken_;
  relayJsonStamp_ = ours ? stamp : std::nullopt;
  return ours;
}

void Relay::losePairing() {
  if (pairingLost_.exchange(true)) return;
  logf("relay.json now belongs to another pairing; stopping");
  trigger();
}

void Relay::saveFailed(const Status& st) {
  if (!st) logf(fmt::format("could not save relay state: {}", st.error().text()));
}

Json Relay::status() {
  Json snap;
  {
    std::lock_guard lock(statusMu_);
    if (!statusAt_ || Steady::now() - *statusAt_ > t_.statusTTL) {
      Json s = Json::object();
      s["mode"] = "relay";
      s["appVersion"] = std::string(kVersion);
      s["appState"] = isTerminal(STDIN_FILENO) ? "foreground" : "background";
      s["network"] = networkKind();
      auto batt = runOut(systemPath(kPmset), {"-g", "batt"});
      if (!batt.err) {
        Battery b = parseBattery(batt.out);
        if (b.found) {
          s["battery"] = b.level;
          s["charging"] = b.charging;
        }
      }
      statusCache_ = std::move(s);
      statusAt_ = Steady::now();
    }
    snap = statusCache_;
  }
  snap["wakeConnected"] = wakeConnected_.load();
  return sortedKeys(snap);
}

std::shared_ptr<const ChatReader> Relay::chatDB() {
  std::lock_guard lock(chatMu_);
  if (chat_) return chat_;
  auto now = Steady::now();
  if (chatTried_ && now - chatTriedAt_ < t_.chatRetry) return nullptr;
  chatTried_ = true;
  chatTriedAt_ = now;
  auto db = openChat_(env_.ChatDB);
  if (db) {
    if (chatErr_) logf("chat.db is readable now");
    chatErr_.reset();
    ChatReader::FileID file = (*db)->fileID();
    if (chatFile_ && *chatFile_ != file) chatFileChanged_ = true;
    chatFile_ = file;
    chat_ = std::move(*db);
    return chat_;
  }
  const Error& err = db.error();
  if (!chatErr_ || chatErr_->text() != err.text()) {
    logf(
        fmt::format("cannot read chat.db ({}). Incoming texts are not forwarded and sends are not confirmed. Run "
                    "`quillpost relay doctor` for the fix.",
                    err.text()));
    if (isKind(err, ErrorKind::chatNoAccess) && runByLaunchAgent()) {
      logf(
          fmt::format("macOS asks Full Disk Access for the program the LaunchAgent runs, {}: turn it on in System "
                      "Settings > Privacy & Security > Full Disk Access (a terminal's grant does not count for it).",
                      agentProgramPath()));
    }
    emit(events, "error",
         Json{{"code", isKind(err, ErrorKind::chatNoAccess) ? "chatdb_no_access" : "chatdb_unreadable"},
              {"message", "chat.db is not readable; incoming texts are not forwarded and sends are not confirmed"}});
  }
  chatErr_ = err;
  return nullptr;
}

void Relay::reopenChat() {
  std::lock_guard lock(chatMu_);
  chat_.reset();
  chatTried_ = false;
}

bool Relay::chatFileChanged() {
  std::lock_guard lock(chatMu_);
  return std::exchange(chatFileChanged_, false);
}

void Relay::dropChat(const Error& err) {
  std::lock_guard lock(chatMu_);
  if (!chat_) return;
  logf(fmt::format("reading chat.db failed: {}", err.text()));
  chat_.reset();
  chatErr_ = err;
  chatTried_ = true;
  // The next opening attempt comes chatReopen from now.
  chatTriedAt_ = Steady::now() - (t_.chatRetry - t_.chatReopen);
}

Status Relay::run(StopToken ctx) {
  RelayConfig cfg;
  {
    std::lock_guard lock(mu_);
    cfg = cfg_;
  }
  logf(fmt::format("Quillpost relay {} started for {} ({}) on {}; {}", kVersion, quote(cfg.Device.Name), cfg.Device.ID,
                   cfg.Server,
                   dryRun_ ? std::string("DRY RUN: nothing is sent, jobs are reported as sent")
                           : "send through Messages (" + std::string(toText(service_)) + ")"));
  emit(events, "started",
       Json{{"version", std::string(kVersion)},
            {"dryRun", dryRun_},
            {"service", toText(service_)},
            {"device", Json{{"id", cfg.Device.ID}, {"name", cfg.Device.Name}}}});
  // The state file is this relay's only while relay.json holds its pairing.
  state_.setSaveGuard([this] {
    if (pairingIsOurs()) return true;
    losePairing();
    return false;
  });
  (void)chatDB();
  recoverInterrupted();
  (void)updateGate(false);

  // The tasks stop with the run token, or when run() returns for another reason.
  StopSource tasks;
  StopCallback bridge(ctx, [&tasks] { tasks.request_stop(); });
  JoiningThread wake, watch;
  withStopSignalsBlocked([&] {
    wake = JoiningThread([this, tok = tasks.get_token()] { wakeLoop(tok); });
    watch = JoiningThread([this, tok = tasks.get_token()] { watchLoop(tok); });
  });
  auto stopTasks = [&] {
    tasks.request_stop();
    if (watch.joinable()) watch.join();
    if (wake.joinable()) wake.join();
  };

  trigger();
  bool timerArmed = true;
  auto timerAt = Steady::now() + pollEvery();
  std::chrono::milliseconds backoff{0};
  // A plain time point with a flag: GCC 12 warns falsely about an optional one at -O2.
  Steady::time_point backoffEnd{};
  bool backingOff = false;

  for (;;) {
    std::string resend;
    {
      std::unique_lock lock(queueMu_);
      std::optional<Steady::time_point> deadline;
      if (timerArmed) deadline = timerAt;
      if (backingOff && (!deadline || backoffEnd < *deadline)) deadline = backoffEnd;
      auto ready = [this] { return syncNow_ || !fallback_.empty(); };
      if (deadline) {
        queueCv_.wait_until(lock, ctx, *deadline, ready);
      } else {
        queueCv_.wait(lock, ctx, ready);
      }
      if (ctx.stop_requested() || pairingLost_) break;
      if (!fallback_.empty()) {
        resend = fallback_.front();
        fallback_.pop_front();
      } else if (syncNow_) {
        syncNow_ = false;
      } else {
        auto now = Steady::now();
        if (timerArmed && now >= timerAt) timerArmed = false;
        // The back-off's own trigger: its end has come.
      }
    }
    if (!resend.empty()) resendIMessage(ctx, resend);
    if (pairingLost_) break;
    if (backingOff && Steady::now() < backoffEnd) continue;
    backingOff = false;

    auto st = syncRound(ctx);
    if (!st && isKind(st.error(), ErrorKind::thisMacWasRemoved)) {
      stopTasks();
      state_.setSaveGuard({});
      return st;
    }
    if (pairingLost_) break;
    if (!st && !ctx.stop_requested()) {
      backoff = backoff.count() == 0 ? t_.backoffStart : std::min(backoff * 2, t_.backoffMax);
      // A server that says when to come back (Retry-After) is not asked sooner; at most a minute.
      std::chrono::milliseconds pause = backoff;
      if (const Error* api = findKind(st.error(), ErrorKind::api)) pause = retryPause(api->retryAfterSeconds, backoff);
      logf(fmt::format("sync failed: {}; retrying in {}", st.error().text(), durationText(pause)));
      emit(events, "error", Json{{"code", "sync_failed"}, {"message", st.error().text()}});
      backoffEnd = Steady::now() + pause;
      backingOff = true;
    } else {
      backoff = std::chrono::milliseconds(0);
    }
    timerArmed = true;
    timerAt = Steady::now() + pollEvery();
  }
  stopTasks();
  state_.setSaveGuard({});
  if (pairingLost_) state_.freeze();
  logf("relay stopped");
  return {};
}

}  // namespace qp
