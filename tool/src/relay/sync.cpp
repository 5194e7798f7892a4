// The sync with the server, the server's settings and the gates.
#include <fmt/format.h>

#include "config/build_settings.h"
#include "relay/relay.h"
#include "util/strings.h"
#include "util/wait.h"

namespace qp {
namespace {

constexpr int kMaxRequestsPerRound = 50;

}  // namespace

Status Relay::syncRound(StopToken ctx) {
  for (int n = 0; n < kMaxRequestsPerRound && !ctx.stop_requested(); ++n) {
    if (!pairingIsOurs()) {
      losePairing();
      return {};
    }
    PendingItems pending = state_.pending();
    DeviceConfig cfg = config();
    long long want = canSend() ? cfg.MaxBatch : 0;

    SyncRequest req;
    req.Status = status();
    if (!pending.results.empty()) req.Results = pending.results;
    if (!pending.received.empty()) req.Received = pending.received;
    req.Want = want;
    SyncResponse answer;
    auto st = postSync_(ctx, req, answer);
    if (!st) {
      const Error* api = findKind(st.error(), ErrorKind::api);
      if (api != nullptr && api->status == 401) {
        // Pairing again revokes the old token: the answer is for a pairing
        // that is no longer in relay.json.
        if (!pairingIsOurs() || pairingChangesSoon(ctx)) {
          losePairing();
          return {};
        }
        return unexpected(forgetToken());
      }
      return st;
    }

    saveFailed(state_.ack(pending.results.size(), pending.received.size()));
    saveFailed(state_.synced(now_(), answer.UpdateRequired));
    emit(
        events, "synced",
        Json{{"jobs", answer.Jobs.size()}, {"results", pending.results.size()}, {"received", pending.received.size()}});
    if (!pending.results.empty() || !pending.received.empty()) {
      logf(fmt::format("reported {} result(s) and {} incoming text(s)", pending.results.size(),
                       pending.received.size()));
    }
    applyServerConfig(answer);
    bool resumed = updateGate(answer.UpdateRequired);
    if (resumed && want == 0) continue;

    for (const auto& bad : answer.BadJobs) rejectJob(ctx, bad);
    std::vector<Job> jobs = answer.Jobs;
    if (!jobs.empty() && !canSend()) {
      logf(fmt::format("not sending {} job(s) while sending is stopped", jobs.size()));
      jobs.clear();
    }
    if (!jobs.empty()) {
      logf(fmt::format("got {} job(s)", jobs.size()));
      for (const auto& job : jobs) {
        if (ctx.stop_requested()) return {};
        handleJob(ctx, job);
      }
      continue;
    }
    if (!state_.hasPending()) return {};
  }
  return {};
}

void Relay::saveOwnRelayConfig(const RelayConfig& cfg) {
  if (!pairingIsOurs()) {
    losePairing();
    return;
  }
  if (auto st = saveRelayConfig(env_, cfg); !st) logf(fmt::format("could not save relay.json: {}", st.error().text()));
  // Read again at the next look: the file just written is this relay's own.
  std::lock_guard lock(pairingMu_);
  relayJsonStamp_.reset();
}

void Relay::applyServerConfig(const SyncResponse& answer) {
  if (answer.Device.Enabled) {
    disabledSaid_ = false;
  } else if (!answer.Device.ID.empty() && !disabledSaid_) {
    logf("this Mac is turned off in the dashboard; it gets no texts until you turn it back on");
    disabledSaid_ = true;
  }
  if (answer.Config.PollSeconds == 0) return;
  DeviceConfig next = answer.Config;
  next.clampToRange();
  bool changed = false;
  RelayConfig copy;
  {
    std::lock_guard lock(mu_);
    if (cfg_.Config != next) {
      cfg_.Config = next;
      changed = true;
    }
    copy = cfg_;
  }
  if (changed) saveOwnRelayConfig(copy);
}

bool Relay::updateGate(bool updateRequired) {
  bool tooOld = false, sendingOn = false, wasTooOld = false, wasPaused = false, known = false;
  std::string updateURL;
  {
    std::lock_guard lock(mu_);
    const DeviceConfig& c = cfg_.Config;
    tooOld = updateRequired || olderThan(kVersion, c.MinAppVersion);
    sendingOn = c.sendingOn();
    updateURL = c.UpdateURL;
    wasTooOld = tooOld_;
    wasPaused = paused_;
    known = gateKnown_;
    tooOld_ = tooOld;
    paused_ = !sendingOn;
    gateKnown_ = true;
  }
  if (tooOld && (!known || !wasTooOld)) {
    logf(fmt::format("This relay version is too old; download the new one from {}",
                     updateURL.empty()
                         ? std::string("the Quillpost dashboard (Phones > Add phone > iPhone + Mac relay)")
                         : updateURL));
    emit(events, "update_required", Json{{"updateUrl", updateURL}});
  }
  if (!tooOld && known && wasTooOld) logf("This relay version is accepted again; sending resumes");
  if (sendingOn && known && wasPaused) logf("Sending resumed by the server");
  if (!sendingOn && (!known || !wasPaused)) {
    logf("Sending paused by the server");
    emit(events, "paused", Json{{"reason", "server"}});
  }
  bool resumed = known && (wasTooOld || wasPaused) && !tooOld && sendingOn;
  if (resumed) emit(events, "resumed");
  return resumed;
}

// relay pair and relay unpair on this Mac revoke the token on the server
// before they rewrite relay.json, so a 401 can come a moment before the new
// file does. Gives such a change a short, bounded moment to land.
bool Relay::pairingChangesSoon(StopToken ctx) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 20; ++i) {
    if (!sleepFor(ctx, 100ms)) return false;
    if (!pairingIsOurs()) return true;
  }
  return false;
}

Error Relay::forgetToken() {
  RelayConfig copy;
  {
    std::lock_guard lock(mu_);
    cfg_.Token.clear();
    copy = cfg_;
  }
  saveOwnRelayConfig(copy);
  // From here relay.json holds no token of this relay's, rightly so.
  tokenForgotten_ = true;
  logf(
      "the server no longer knows this Mac (it was removed in the dashboard). The token is forgotten; pair again "
      "with: quillpost relay pair <CODE>");
  emit(events, "unpaired");
  return errThisMacWasRemoved();
}

}  // namespace qp
