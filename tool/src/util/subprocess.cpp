#include "util/subprocess.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/fd.h"
#include "util/pipe.h"
#include "util/spawn.h"
#include "util/stop_token.h"
#include "util/strings.h"

extern char** environ;

namespace qp {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> buildEnv(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    bool overridden = false;
    for (std::string_view secret : kSecretEnv) {
      if (kv.size() > secret.size() && kv.starts_with(secret) && kv[secret.size()] == '=') overridden = true;
    }
    for (const auto& x : extra) {
      auto eq = x.find('=');
      if (eq != std::string::npos && kv.substr(0, eq + 1) == std::string_view(x).substr(0, eq + 1)) overridden = true;
    }
    if (!overridden) env.emplace_back(kv);
  }
  for (const auto& x : extra) env.push_back(x);
  return env;
}

std::vector<char*> cStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The pipes between this process and the child, and the one that wakes the
// pump when a stop is requested.
struct ChildPipes {
  Pipe out;
  Pipe err;
  std::optional<Pipe> in;
  Pipe wake;
};

Result<ChildPipes> makeChildPipes(const ProcessSpec& call) {
  auto out = makePipe();
  if (!out) return unexpected(out.error());
  auto err = makePipe();
  if (!err) return unexpected(err.error());
  std::optional<Pipe> in;
  if (call.input) {
    auto p = makePipe();
    if (!p) return unexpected(p.error());
    // The parent's end: a child that stops reading must not stall the pump.
    if (Status nb = setNonBlocking(p->writeEnd); !nb) return unexpected(nb.error());
    in = std::move(*p);
  }
  auto wake = makePipe();
  if (!wake) return unexpected(wake.error());
  if (Status nb = setNonBlocking(wake->writeEnd); !nb) return unexpected(nb.error());
  return ChildPipes{std::move(*out), std::move(*err), std::move(in), std::move(*wake)};
}

// Standard input from the input pipe or /dev/null; each output to its pipe
// when captured, else to /dev/null.
Status setUpDescriptors(SpawnFileActions& fa, const ProcessSpec& call, const ChildPipes& pipes) {
  Status s = pipes.in ? fa.dup2(pipes.in->readEnd.get(), 0) : fa.open(0, "/dev/null", O_RDONLY);
  if (!s) return s;
  s = call.captureStdout ? fa.dup2(pipes.out.writeEnd.get(), 1) : fa.open(1, "/dev/null", O_WRONLY);
  if (!s) return s;
  return call.captureStderr ? fa.dup2(pipes.err.writeEnd.get(), 2) : fa.open(2, "/dev/null", O_WRONLY);
}

// Default actions for the signals this process handles or ignores, nothing
// blocked, and a process group of the child's own: a terminal's Ctrl-C (sent
// to the whole foreground group) reaches only this process, which decides
// what happens to the child: a hand-over to Messages must not die with it.
Status setUpAttributes(SpawnAttributes& attr) {
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigset_t none;
  sigemptyset(&none);
  if (auto s = attr.setSignalDefaults(defaults); !s) return s;
  if (auto s = attr.setSignalMask(none); !s) return s;
  if (auto s = attr.setProcessGroup(0); !s) return s;
  return attr.setFlags(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
}

Result<pid_t> spawnChild(const ProcessSpec& call, const ChildPipes& pipes) {
  auto context = [&] { return fmt::format("could not run {}", call.program); };
  SpawnFileActions fa;
  if (auto s = setUpDescriptors(fa, call, pipes); !s) return unexpected(wrap(context(), s.error()));
  SpawnAttributes attr;
  if (auto s = setUpAttributes(attr); !s) return unexpected(wrap(context(), s.error()));

  std::vector<std::string> argStore;
  argStore.push_back(call.program);
  for (const auto& a : call.args) argStore.push_back(a);
  auto argv = cStrings(argStore);
  auto envStore = buildEnv(call.extraEnv);
  auto envp = cStrings(envStore);

  pid_t pid = 0;
  int rc = (call.program.find('/') != std::string::npos)
               ? posix_spawn(&pid, call.program.c_str(), fa.get(), attr.get(), argv.data(), envp.data())
               : posix_spawnp(&pid, call.program.c_str(), fa.get(), attr.get(), argv.data(), envp.data());
  if (rc != 0) return fail(fmt::format("{}: {}", context(), strerror(rc)));
  return pid;
}

// Reads what is ready on one of the child's output pipes, keeping at most
// `cap` bytes of the stream and flagging the rest. False once the pipe is done
// (end of file or a read error).
bool readSome(int fd, std::string& into, bool& overCap, size_t cap) {
  char buf[65536];
  ssize_t r = read(fd, buf, sizeof buf);
  if (r > 0) {
    if (static_cast<size_t>(r) > cap - into.size()) overCap = true;
    if (into.size() < cap) into.append(buf, std::min<size_t>(r, cap - into.size()));
    return true;
  }
  return r != 0 && (errno == EINTR || errno == EAGAIN);
}

// One child from its start to its end: pump its pipes, kill it at the deadline
// or on a stop, reap it.
class ChildRun {
 public:
  ChildRun(StopToken stop, const ProcessSpec& call, ChildPipes pipes, pid_t pid)
      : stop_(std::move(stop)), call_(call), pipes_(std::move(pipes)), pid_(pid), input_(call.input.value_or("")) {
    pipes_.out.writeEnd.reset();
    pipes_.err.writeEnd.reset();
    if (pipes_.in) {
      pipes_.in->readEnd.reset();
      if (input_.empty()) pipes_.in->writeEnd.reset();
    }
    if (!call.captureStdout) pipes_.out.readEnd.reset();
    if (!call.captureStderr) pipes_.err.readEnd.reset();
    if (call.timeout.count() > 0) deadline_ = Clock::now() + call.timeout;
  }

  ProcessResult run() {
    int wakeFd = pipes_.wake.writeEnd.get();
    StopCallback onStop(stop_, [wakeFd] {
      char c = 1;
      [[maybe_unused]] auto n = write(wakeFd, &c, 1);
    });
    pump();
    // Pipes are closed (or the grace ran out): the child has ended or is about to.
    if (!killed_ && waitWhileRunning()) return result_;
    reap();
    return result_;
  }

 private:
  [[nodiscard]] bool writingInput() const { return pipes_.in && pipes_.in->writeEnd.valid(); }

  // Kills the child's group (a grandchild holding the pipes goes with it) and
  // gives the pipes a last grace to drain.
  void escalate() {
    if (killed_) return;
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    killed_ = true;
    graceEnd_ = Clock::now() + call_.pipeGrace;
  }

  // Milliseconds poll may wait: until the grace or the deadline, else forever.
  [[nodiscard]] int pollWait() const {
    auto limit = graceEnd_ ? graceEnd_ : deadline_;
    if (!limit) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*limit - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left) + 1;
  }

  void writeSomeInput(int fd) {
    ssize_t w = write(fd, input_.data() + inputPos_, input_.size() - inputPos_);
    if (w > 0) inputPos_ += static_cast<size_t>(w);
    if ((w < 0 && errno != EAGAIN && errno != EINTR) || inputPos_ >= input_.size()) pipes_.in->writeEnd.reset();
  }

  // Moves bytes until every pipe is closed, or the grace after a kill runs out.
  void pump() {
    while (pipes_.out.readEnd.valid() || pipes_.err.readEnd.valid() || writingInput()) {
      std::vector<pollfd> fds;
      if (pipes_.out.readEnd.valid()) fds.push_back({pipes_.out.readEnd.get(), POLLIN, 0});
      if (pipes_.err.readEnd.valid()) fds.push_back({pipes_.err.readEnd.get(), POLLIN, 0});
      if (writingInput()) fds.push_back({pipes_.in->writeEnd.get(), POLLOUT, 0});
      fds.push_back({pipes_.wake.readEnd.get(), POLLIN, 0});
      int n = poll(fds.data(), fds.size(), pollWait());
      if (n < 0 && errno != EINTR) break;
      auto now = Clock::now();
      if (stop_.stop_requested() && !killed_) {
        result_.cancelled = true;
        escalate();
      }
      if (graceEnd_ && now >= *graceEnd_) break;
      if (deadline_ && now >= *deadline_ && !killed_) {
        result_.timedOut = true;
        escalate();
      }
      for (const auto& p : fds) {
        if (p.revents != 0) serve(p.fd);
      }
    }
  }

  // Serves one descriptor poll found ready.
  void serve(int fd) {
    if (fd == pipes_.out.readEnd.get()) {
      if (!readSome(fd, result_.out, result_.outOverCap, call_.maxOutput)) pipes_.out.readEnd.reset();
    } else if (fd == pipes_.err.readEnd.get()) {
      if (!readSome(fd, result_.err, result_.errOverCap, call_.maxOutput)) pipes_.err.readEnd.reset();
    } else if (writingInput() && fd == pipes_.in->writeEnd.get()) {
      writeSomeInput(fd);
    } else if (fd == pipes_.wake.readEnd.get()) {
      char c;
      [[maybe_unused]] auto r = read(fd, &c, 1);
    }
  }

  // Output closed early but the child may still run: waits for its end while
  // honouring the deadline and the stop. True when it was reaped; false when
  // it was killed and still has to be.
  bool waitWhileRunning() {
    int spins = 0;
    for (;;) {
      int status = 0;
      pid_t w = waitpid(pid_, &status, WNOHANG);
      if (w == pid_) {
        record(status);
        return true;
      }
      if (w < 0 && errno != EINTR) return true;
      if (stop_.stop_requested()) {
        result_.cancelled = true;
        break;
      }
      if (deadline_ && Clock::now() >= *deadline_) {
        result_.timedOut = true;
        break;
      }
      // A child that has closed its output is usually a few microseconds from
      // its end: look again soon at first, then settle to a 10 ms pace.
      if (spins < 8) {
        timespec pause{0, 25'000L << spins++};
        nanosleep(&pause, nullptr);
      } else {
        pollfd pw{pipes_.wake.readEnd.get(), POLLIN, 0};
        poll(&pw, 1, 10);
      }
    }
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    return false;
  }

  // Waits for the killed or ending child; SIGKILL makes the wait short.
  void reap() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    record(status);
  }

  void record(int status) {
    if (WIFEXITED(status)) result_.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result_.termSignal = WTERMSIG(status);
  }

  StopToken stop_;
  const ProcessSpec& call_;
  ChildPipes pipes_;
  pid_t pid_;
  std::string input_;
  size_t inputPos_ = 0;
  std::optional<Clock::time_point> deadline_;
  std::optional<Clock::time_point> graceEnd_;
  bool killed_ = false;
  ProcessResult result_;
};

}  // namespace

Result<ProcessResult> runProcess(StopToken stop, const ProcessSpec& call) {
  if (stop.stop_requested()) {
    ProcessResult cancelled;
    cancelled.cancelled = true;
    return cancelled;
  }
  auto pipes = makeChildPipes(call);
  if (!pipes) return unexpected(pipes.error());
  auto pid = spawnChild(call, *pipes);
  if (!pid) return unexpected(pid.error());
  return ChildRun(std::move(stop), call, std::move(*pipes), *pid).run();
}

std::optional<Error> processError(const ProcessResult& r) {
  if (r.cancelled) return errCancelled();
  if (r.timedOut) return makeError(ErrorKind::timeout, "signal: killed (deadline exceeded)");
  if (r.termSignal != 0) return makeError(fmt::format("signal: {}", strsignal(r.termSignal)));
  if (r.exitCode != 0) return makeError(fmt::format("exit status {}", r.exitCode));
  return std::nullopt;
}

std::string failureReason(std::string_view said, const Error& err) {
  std::string t = trim(said);
  if (!t.empty()) return t;
  t = err.text();
  return t.empty() ? std::string("it failed without saying why") : t;
}

}  // namespace qp
