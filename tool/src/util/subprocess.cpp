#include "util/subprocess.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "util/fd.h"
#include "util/pipe.h"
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

}  // namespace

Result<ProcessResult> runProcess(StopToken stop, const ProcessSpec& call) {
  ProcessResult result;
  if (stop.stop_requested()) {
    result.cancelled = true;
    return result;
  }
  auto outPipe = makePipe();
  if (!outPipe) return unexpected(outPipe.error());
  auto errPipe = makePipe();
  if (!errPipe) return unexpected(errPipe.error());
  std::optional<Pipe> inPipe;
  if (call.input) {
    auto p = makePipe();
    if (!p) return unexpected(p.error());
    inPipe = std::move(*p);
  }
  // Wakes the poll loop when a stop is requested.
  auto wake = makePipe();
  if (!wake) return unexpected(wake.error());
  fcntl(wake->writeEnd.get(), F_SETFL, O_NONBLOCK);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (inPipe) {
    posix_spawn_file_actions_adddup2(&fa, inPipe->readEnd.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  if (call.captureStdout) {
    posix_spawn_file_actions_adddup2(&fa, outPipe->writeEnd.get(), 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  if (call.captureStderr) {
    posix_spawn_file_actions_adddup2(&fa, errPipe->writeEnd.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  // Each child leads a process group of its own, so a terminal's Ctrl-C (sent
  // to the whole foreground group) reaches only this process, which decides
  // what happens to the child: a hand-over to Messages must not die with it.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argStore;
  argStore.push_back(call.program);
  for (const auto& a : call.args) argStore.push_back(a);
  auto argv = cStrings(argStore);
  auto envStore = buildEnv(call.extraEnv);
  auto envp = cStrings(envStore);

  pid_t pid = 0;
  int rc = (call.program.find('/') != std::string::npos)
               ? posix_spawn(&pid, call.program.c_str(), &fa, &attr, argv.data(), envp.data())
               : posix_spawnp(&pid, call.program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(fmt::format("could not run {}: {}", call.program, strerror(rc)));

  outPipe->writeEnd.reset();
  errPipe->writeEnd.reset();
  if (inPipe) inPipe->readEnd.reset();

  int wakeFd = wake->writeEnd.get();
  StopCallback onStop(stop, [wakeFd] {
    char c = 1;
    [[maybe_unused]] auto n = write(wakeFd, &c, 1);
  });

  std::string input = call.input.value_or("");
  size_t inputPos = 0;
  if (inPipe) fcntl(inPipe->writeEnd.get(), F_SETFL, O_NONBLOCK);
  if (inPipe && input.empty()) inPipe->writeEnd.reset();

  auto start = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (call.timeout.count() > 0) deadline = start + call.timeout;
  std::optional<Clock::time_point> graceEnd;
  bool killed = false;
  bool outOpen = call.captureStdout, errOpen = call.captureStderr;
  if (!outOpen) outPipe->readEnd.reset();
  if (!errOpen) errPipe->readEnd.reset();

  auto killChild = [&] {
    if (!killed) {
      // The child's group: a grandchild holding the pipes goes with it.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      killed = true;
      graceEnd = Clock::now() + call.pipeGrace;
    }
  };

  char buf[65536];
  while (outOpen || errOpen || (inPipe && inPipe->writeEnd.valid())) {
    std::vector<pollfd> fds;
    if (outOpen) fds.push_back({outPipe->readEnd.get(), POLLIN, 0});
    if (errOpen) fds.push_back({errPipe->readEnd.get(), POLLIN, 0});
    bool writing = inPipe && inPipe->writeEnd.valid();
    if (writing) fds.push_back({inPipe->writeEnd.get(), POLLOUT, 0});
    fds.push_back({wake->readEnd.get(), POLLIN, 0});
    int waitMs = -1;
    auto now = Clock::now();
    auto limit = graceEnd ? graceEnd : deadline;
    if (limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*limit - now).count();
      waitMs = left < 0 ? 0 : static_cast<int>(left) + 1;
    }
    int n = poll(fds.data(), fds.size(), waitMs);
    if (n < 0 && errno != EINTR) break;
    now = Clock::now();
    if (stop.stop_requested() && !killed) {
      result.cancelled = true;
      killChild();
    }
    if (graceEnd && now >= *graceEnd) break;
    if (deadline && now >= *deadline && !killed) {
      result.timedOut = true;
      killChild();
    }
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      if (outOpen && p.fd == outPipe->readEnd.get()) {
        ssize_t r = read(p.fd, buf, sizeof buf);
        if (r > 0) {
          if (static_cast<size_t>(r) > call.maxOutput - result.out.size()) result.outOverCap = true;
          if (result.out.size() < call.maxOutput)
            result.out.append(buf, std::min<size_t>(r, call.maxOutput - result.out.size()));
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
          outOpen = false;
        }
      } else if (errOpen && p.fd == errPipe->readEnd.get()) {
        ssize_t r = read(p.fd, buf, sizeof buf);
        if (r > 0) {
          if (static_cast<size_t>(r) > call.maxOutput - result.err.size()) result.errOverCap = true;
          if (result.err.size() < call.maxOutput)
            result.err.append(buf, std::min<size_t>(r, call.maxOutput - result.err.size()));
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
          errOpen = false;
        }
      } else if (writing && p.fd == inPipe->writeEnd.get()) {
        ssize_t w = write(p.fd, input.data() + inputPos, input.size() - inputPos);
        if (w > 0) inputPos += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN && errno != EINTR) inPipe->writeEnd.reset();
        if (inputPos >= input.size()) inPipe->writeEnd.reset();
      } else if (p.fd == wake->readEnd.get()) {
        char c;
        [[maybe_unused]] auto r = read(p.fd, &c, 1);
      }
    }
  }
  // Pipes are closed (or the grace ran out): the child has ended or is about to.
  if (!killed) {
    // Output closed early but the child may still run; honour the deadline and the stop.
    int spins = 0;
    for (;;) {
      int status = 0;
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
        return result;
      }
      if (w < 0 && errno != EINTR) return result;
      if (stop.stop_requested()) {
        result.cancelled = true;
        break;
      }
      if (deadline && Clock::now() >= *deadline) {
        result.timedOut = true;
        break;
      }
      // A child that has closed its output is usually a few microseconds from
      // its end: look again soon at first, then settle to a 10 ms pace.
      if (spins < 8) {
        timespec pause{0, 25'000L << spins++};
        nanosleep(&pause, nullptr);
      } else {
        pollfd pw{wake->readEnd.get(), POLLIN, 0};
        poll(&pw, 1, 10);
      }
    }
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  return result;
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
