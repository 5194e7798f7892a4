#pragma once
// Which program macOS asks about for Full Disk Access. The grant belongs to
// the program held responsible for a run, not to quillpost as such: the
// terminal app for a command typed in it, the binary itself for the
// LaunchAgent's job, the application for the relay it starts.

#include <string>

namespace qp {

// The program an installed LaunchAgent runs (the first string of its
// ProgramArguments, markup decoded); empty when the file cannot be read or
// holds none.
[[nodiscard]] std::string installedAgentProgram(const std::string& plistPath);

}  // namespace qp
