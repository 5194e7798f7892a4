#pragma once
// Where the running quillpost binary lives. The LaunchAgent, the Full Disk
// Access advice and the quarantine check all name this file.

#include <string>

#include "util/error.h"

namespace qp {

// The program's path as the system started it, made absolute; links not resolved.
[[nodiscard]] Result<std::string> startedExecutablePath();
// The same with symbolic links resolved.
[[nodiscard]] Result<std::string> executablePath();

// Whether launchd started this run as the LaunchAgent's job (the job's
// environment marks it).
[[nodiscard]] bool runByLaunchAgent();

// The exact file the LaunchAgent runs: this binary with links resolved (relay
// install may record a link to it, see config/brew_link.h); empty when the
// system does not say.
[[nodiscard]] std::string agentProgramPath();

}  // namespace qp
