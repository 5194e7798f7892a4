#pragma once
// Which program macOS asks about for Full Disk Access. The grant belongs to
// the program held responsible for a run, not to quillpost as such: the
// terminal app for a command typed in it, the binary itself for the
// LaunchAgent's job, the application for the relay it starts.

#include <string>

namespace qp {

// launchd gives the jobs it starts XPC_SERVICE_NAME set to their label; a
// terminal has "0" or nothing there.
[[nodiscard]] bool runByLaunchAgent();

// The exact path the LaunchAgent runs: this binary with links resolved, as
// relay install writes it; empty when the system does not say.
[[nodiscard]] std::string agentProgramPath();

// The program an installed LaunchAgent runs (the first string of its
// ProgramArguments, markup decoded); empty when the file cannot be read or
// holds none.
[[nodiscard]] std::string installedAgentProgram(const std::string& plistPath);

}  // namespace qp
