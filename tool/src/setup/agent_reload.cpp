#include "setup/agent_reload.h"

#include <fmt/format.h>

#include <algorithm>

#include "setup/launch_agent.h"
#include "util/subprocess.h"
#include "util/wait.h"

namespace qp {
namespace {

// launchctl's status when launchd is still busy with a job of that label.
constexpr int kBootstrapBusy = 5;
// Once print no longer finds the job, launchd may still refuse for a moment.
constexpr std::chrono::seconds kBusyAfterGone{2};

using Clock = std::chrono::steady_clock;

// Sleeps the next back-off step, never past the deadline; false when the
// deadline has come or a stop was requested.
bool pause(StopToken stop, Clock::time_point deadline, std::chrono::milliseconds& step) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return false;
  auto d = std::min<Clock::duration>(step, left);
  step = std::min(step * 2, std::chrono::milliseconds(1000));
  return sleepFor(stop, d);
}

}  // namespace

Status reloadLaunchAgent(const std::string& plistPath, StopToken stop) {
  const auto deadline = Clock::now() + kAgentReloadBound;
  const std::string job = agentJob();
  (void)launchctl({"bootout", job}, stop);
  std::chrono::milliseconds step{100};
  bool stillThere = true;
  while (stillThere) {
    stillThere = !launchctl({"print", job}, stop).err;
    if (stop.stop_requested()) return unexpected(errCancelled());
    if (stillThere && !pause(stop, deadline, step)) break;
  }
  if (stop.stop_requested()) return unexpected(errCancelled());
  const auto busyDeadline = stillThere ? deadline : std::min(deadline, Clock::now() + kBusyAfterGone);
  step = std::chrono::milliseconds(100);
  for (;;) {
    LaunchctlResult boot = launchctl({"bootstrap", guiDomain(), plistPath}, stop);
    if (!boot.err) return {};
    if (stop.stop_requested()) return unexpected(errCancelled());
    std::string reason = "launchctl bootstrap failed: " + failureReason(boot.out, *boot.err);
    if (boot.exitCode != kBootstrapBusy) return fail(reason);
    if (!pause(stop, busyDeadline, step)) {
      if (stop.stop_requested()) return unexpected(errCancelled());
      if (!stillThere) return fail(reason);
      return fail(fmt::format("launchd was still removing the previous {} after {} s; {}", kAgentLabel,
                              kAgentReloadBound.count(), reason));
    }
  }
}

}  // namespace qp
