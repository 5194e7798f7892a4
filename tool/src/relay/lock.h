#pragma once
// One relay per settings folder: an exclusive flock on ConfigDir/relay.lock,
// released by the system when the process ends, so a crash never leaves a
// stale lock behind.

#include <string>
#include <string_view>

#include "config/env.h"
#include "util/error.h"
#include "util/fd.h"

namespace qp {

// The open, locked file; errRelayRunning when another process holds it. The
// holder's kind ("launchd", "app" or "terminal") is written into the file for
// the setup commands to read.
[[nodiscard]] Result<Fd> lockRelay(const Env& env, std::string_view holder = "terminal");
// Whether some process holds the relay lock; never creates the file.
[[nodiscard]] bool relayRunning(const Env& env);
// The kind of relay that holds the lock, or "" when none does.
[[nodiscard]] std::string relayHolder(const Env& env);

}  // namespace qp
