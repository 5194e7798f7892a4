#pragma once
// Replacing the loaded LaunchAgent job with the one in its file. launchctl
// bootout returns before launchd has finished tearing the old job down; a
// bootstrap in that window fails with error 5 and leaves no relay running.

#include <chrono>
#include <string>

#include "util/error.h"
#include "util/stop_token.h"

namespace qp {

// How long the old job may take to go before the reload gives up.
inline constexpr std::chrono::seconds kAgentReloadBound{10};

// Boots the job out, waits until launchd no longer knows it, then bootstraps
// the file, retrying launchd's "busy" error 5 with a short back-off, all
// within kAgentReloadBound. The error is launchctl's own words, or cancelled.
[[nodiscard]] Status reloadLaunchAgent(const std::string& plistPath, StopToken stop);

}  // namespace qp
