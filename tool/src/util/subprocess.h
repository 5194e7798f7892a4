#pragma once
// Runs external programs directly (never through a shell) with a deadline.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/stop_token.h"

namespace qp {

// Environment variables the runner leaves out of every child's environment.
inline constexpr const char* kSecretEnv[] = {"QUILLPOST_API_KEY"};

struct ProcessSpec {
  std::string program;                 // absolute path, or a name looked up in PATH
  std::vector<std::string> args;       // arguments after the program name
  std::chrono::milliseconds timeout{0};  // 0: no deadline
  bool captureStdout = true;
  bool captureStderr = true;
  std::optional<std::string> input;  // standard input; /dev/null when absent
  // "NAME=value" added to the inherited environment. The inherited part never
  // carries the tool's secrets (kSecretEnv): no child needs them.
  std::vector<std::string> extraEnv;
  // After the child is killed, how long its pipes may still be read (a
  // grandchild may hold them open).
  std::chrono::milliseconds pipeGrace{2000};
  size_t maxOutput = 64u << 20;        // bytes kept per stream; the rest is drained and dropped
};

struct ProcessResult {
  int exitCode = -1;   // exit status when the child exited normally
  int termSignal = 0;  // the signal that ended it, if any
  bool timedOut = false;
  bool cancelled = false;
  std::string out;
  std::string err;
  bool outOverCap = false;  // standard output went past maxOutput; `out` holds only its start
  bool errOverCap = false;
  [[nodiscard]] bool success() const { return exitCode == 0 && termSignal == 0 && !timedOut && !cancelled; }
};

// Starts the program and waits for it. The error is set only when the program
// could not be started; a non-zero exit, a kill at the deadline or a stop
// request are reported in the result. The stop token kills the child too.
[[nodiscard]] Result<ProcessResult> runProcess(StopToken stop, const ProcessSpec& call);

// Error for a run that did not succeed: "exit status N", "signal: killed", the
// deadline or the cancellation; nullopt for a successful run.
[[nodiscard]] std::optional<Error> processError(const ProcessResult& r);

// Why a tool failed, for a message: what it said (trimmed), or, when it said
// nothing, the failure of the run itself (exit status, signal, deadline, or
// why it could not be started). Never empty.
[[nodiscard]] std::string failureReason(std::string_view said, const Error& err);

}  // namespace qp
