#include "scenario_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "util/pipe.h"

extern char** environ;

namespace qp::scenario {
namespace {

bool dropFromEnvironment(const std::string& name) {
  if (name.rfind("QUILLPOST_", 0) == 0) return true;
  // The settings folder of a Linux build follows it: a test sets it when it means to.
  if (name == "XDG_CONFIG_HOME") return true;
  static const char* proxies[] = {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY",
                                  "http_proxy", "https_proxy", "all_proxy", "no_proxy"};
  for (const char* p : proxies)
    if (name == p) return true;
  return false;
}

std::vector<std::string> buildEnvironment(const RunSpec& call) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    std::string name = kv.substr(0, eq);
    if (!dropFromEnvironment(name)) vars[name] = kv.substr(eq + 1);
  }
  if (!call.home.empty()) {
    vars["HOME"] = call.home;
    vars["QUILLPOST_HOME"] = call.home;
  }
  for (const auto& [k, v] : call.env) vars[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

Process::Process(const RunSpec& call) {
  auto in = qp::makePipe();
  auto out = qp::makePipe();
  auto err = qp::makePipe();
  if (!in || !out || !err) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in->readEnd.get(), 0);
  posix_spawn_file_actions_adddup2(&fa, out->writeEnd.get(), 1);
  posix_spawn_file_actions_adddup2(&fa, err->writeEnd.get(), 2);
  if (!call.stdoutFile.empty()) {
    posix_spawn_file_actions_addopen(&fa, 1, call.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (call.ownGroup) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  std::string program = call.program.empty() ? std::string(QP_BINARY) : call.program;
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), call.args.begin(), call.args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = buildEnvironment(call);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  deadline_ = std::chrono::steady_clock::now() + call.timeout;
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  in->readEnd.reset();
  out->writeEnd.reset();
  err->writeEnd.reset();
  if (rc != 0) return;
  pid_ = pid;
  // Standard input is small in tests; a write that the child never reads
  // fails with EPIPE (ignored) rather than blocking for long.
  ::signal(SIGPIPE, SIG_IGN);
  const char* p = call.stdinText.data();
  size_t left = call.stdinText.size();
  while (left > 0) {
    ssize_t n = write(in->writeEnd.get(), p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (call.stdinOpen) stdinFd_ = in->writeEnd.release();
  if (call.stdoutClosed) out->readEnd.reset();
  reader_ = std::thread([this, o = out->readEnd.release(), e = err->readEnd.release()] { readLoop(o, e); });
}

void Process::readLoop(int outFd, int errFd) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = (outFd >= 0 ? 1 : 0) + 1;
  char buf[65536];
  while (open > 0) {
    if (poll(fds, 2, 200) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        std::lock_guard lock(mu_);
        (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

Process::~Process() {
  if (pid_ > 0 && !waited_) {
    kill(pid_, SIGKILL);
    (void)wait();
  }
  if (stdinFd_ >= 0) close(stdinFd_);
}

void Process::signal(int sig) {
  if (pid_ > 0 && !waited_) kill(pid_, sig);
}

void Process::signalGroup(int sig) {
  if (pid_ > 0 && !waited_) kill(-pid_, sig);
}

std::string Process::out() {
  std::lock_guard lock(mu_);
  return out_;
}

std::string Process::err() {
  std::lock_guard lock(mu_);
  return err_;
}

bool Process::waitForOutput(const std::function<bool(const std::string&, const std::string&)>& done,
                            std::chrono::milliseconds bound) {
  auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (done(out_, err_)) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

RunResult Process::wait() {
  if (waited_) return result_;
  waited_ = true;
  if (pid_ <= 0) {
    result_.err = "could not start the program";
    return result_;
  }
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (r < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline_ && !result_.timedOut) {
      result_.timedOut = true;
      kill(pid_, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (stdinFd_ >= 0) {
    close(stdinFd_);
    stdinFd_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  if (WIFEXITED(status)) result_.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result_.termSignal = WTERMSIG(status);
  std::lock_guard lock(mu_);
  result_.out = out_;
  result_.err = err_;
  return result_;
}

RunResult run(const RunSpec& call) {
  Process p(call);
  return p.wait();
}

std::string everything(const RunResult& r) { return r.out + "\n" + r.err; }

std::string findOnPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = dir + "/" + name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::string defaultConfigDir(const std::string& home) {
#if defined(__APPLE__)
  return home + "/Library/Application Support/Quillpost";
#else
  return home + "/.config/quillpost";
#endif
}

}  // namespace qp::scenario
