#pragma once
// Every exit status of the tool. Scripts read these, so each value is fixed.

#include <array>
#include <string_view>

namespace qp {

enum ExitCode : int {
  kExitOk = 0,
  kExitError = 1,
  kExitTimedOut = 2,       // wait: no reply came in time
  kExitUnconfirmed = 3,    // send: the request went out and no answer came, even after the retry
  kExitUsage = 64,         // bad flags or arguments (EX_USAGE)
  kExitNotSetUp = 78,      // no API key, or the relay is not paired (EX_CONFIG)
  kExitInterrupted = 130,  // an interrupt or termination request ended the command
};

// Each exit status with its words on the general usage page, in that page's order.
struct ExitCodeWords {
  ExitCode code;
  std::string_view words;
};
inline constexpr std::array kExitCodeWords{
    ExitCodeWords{kExitOk, "ok"},
    ExitCodeWords{kExitError, "error"},
    ExitCodeWords{kExitTimedOut, "wait timed out"},
    ExitCodeWords{kExitUnconfirmed, "send not confirmed (may be queued)"},
    ExitCodeWords{kExitUsage, "usage"},
    ExitCodeWords{kExitNotSetUp, "not set up"},
    ExitCodeWords{kExitInterrupted, "interrupted"},
};

}  // namespace qp
