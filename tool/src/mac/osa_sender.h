#pragma once
// Sends through Messages by running the send script with osascript.

#include <chrono>
#include <string>

#include "mac/sender.h"
#include "util/error.h"
#include "util/stop_token.h"

namespace qp {

class OsaSender : public Sender {
 public:
  std::string osascript;                       // QUILLPOST_OSASCRIPT when set and non-empty
  bool legacy = false;                         // macOS 10 and earlier vocabulary
  std::chrono::milliseconds timeout{150'000};  // one send

  // Runs the script under its own deadline and the caller's stop token. Exit
  // status 0 is success; the deadline gives MESSAGES_TIMEOUT; a runner ended
  // by a signal gives MESSAGES_INTERRUPTED (Messages may have the text); any
  // other failure is classified from the runner's error output.
  [[nodiscard]] Status send(StopToken stop, Service service, const std::string& to, const std::string& text) override;
};

// legacy: true exactly when macOSMajor is between 1 and 10.
[[nodiscard]] OsaSender newOsaSender(bool legacy);

// Compiles (never runs) the send script with osacompile. The error carries
// the compiler's complaint and the run's own error text.
[[nodiscard]] Status compileCheck(StopToken stop, bool legacy);

}  // namespace qp
