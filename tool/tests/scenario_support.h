#pragma once
// Runs the built quillpost binary the way a script would: its own temporary
// home, a clean environment (no QUILLPOST_* or proxy variables from the
// caller), chosen variables and standard input, a time bound, and the output
// and exit status captured. A run can also be started in the background,
// watched and sent a signal.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace qp::scenario {

using testsupport::TempDir;

struct RunSpec {
  std::vector<std::string> args;             // after the program name
  std::string home;                          // QUILLPOST_HOME (and HOME); empty: the caller's choice via env
  std::map<std::string, std::string> env;    // set on top of the clean environment
  std::string stdinText;                     // written to standard input, which is then closed
  bool stdinOpen = false;                    // keep standard input open (a terminal-like wait)
  std::chrono::milliseconds timeout{30000};  // killed after this long
  std::string program;                       // empty: the built quillpost
  bool ownGroup = false;                     // leads its own process group, as a shell's job does
  bool stdoutClosed = false;                 // nobody reads standard output (its reader went away)
  std::string stdoutFile;                    // standard output goes to this file (e.g. /dev/full), not to `out`
};

struct RunResult {
  int exitCode = -1;  // -1 when ended by a signal
  int termSignal = 0;
  bool timedOut = false;
  std::string out;
  std::string err;
};

// A started process. Output is collected by a reader thread as it comes.
class Process {
 public:
  explicit Process(const RunSpec& call);
  ~Process();  // kills the process if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  void signal(int sig);
  // To its whole process group, as a terminal's Ctrl-C (needs ownGroup).
  void signalGroup(int sig);
  // Output so far.
  [[nodiscard]] std::string out();
  [[nodiscard]] std::string err();
  // Polls until the predicate holds on (stdout, stderr) or the bound passes.
  bool waitForOutput(const std::function<bool(const std::string& out, const std::string& err)>& done,
                     std::chrono::milliseconds bound);
  // Waits for the end (killing it after the call's timeout from the start) and returns the result.
  RunResult wait();

 private:
  void readLoop(int outFd, int errFd);

  pid_t pid_ = -1;
  int stdinFd_ = -1;
  std::chrono::steady_clock::time_point deadline_;
  std::mutex mu_;
  std::string out_, err_;
  std::thread reader_;
  bool waited_ = false;
  RunResult result_;
};

// Starts the process and waits for it.
RunResult run(const RunSpec& call);

// Every word of a run's output and error, for secret checks.
std::string everything(const RunResult& r);

// The program's path found on $PATH; empty when it is not there.
std::string findOnPath(const std::string& name);

// The settings folder of a run in this home folder with nothing moving it:
// where macOS keeps settings in a build for macOS, else home/.config/quillpost.
std::string defaultConfigDir(const std::string& home);

}  // namespace qp::scenario
