// quillpost-server: serve, or run an admin command against a server or its data file.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "admin_cli.h"
#include "admin_token.h"
#include "options.h"
#include "server.h"

namespace {

// Written whole under a temporary name, then renamed, so a reader never sees half a number.
bool writePortFile(const std::string& path, int port) {
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string text = std::to_string(port) + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Each open wake stream is a descriptor: take all the hard limit allows.
void raiseOpenFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  // An unlimited hard limit is not a number the kernel takes for descriptors.
  constexpr rlim_t kCeiling = 1 << 20;
  lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? kCeiling : lim.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0 && lim.rlim_cur > 10240) {
    lim.rlim_cur = 10240;  // macOS's OPEN_MAX
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing the server writes (data file, token file) is for other users.
  ::umask(077);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "admin") return server::runAdminCli({args.begin() + 1, args.end()});
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help" || args[0] == "help")) {
    std::fputs(server::kUsage, stdout);
    return 0;
  }
  std::string error;
  auto opts = server::parseRunOptions(args, error);
  if (!opts) {
    std::fprintf(stderr, "error: %s\n\n%s", error.c_str(), server::kUsage);
    return 64;
  }

  // Signals are taken by one thread through sigwait; every other thread blocks them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (!opts->adminTokenFile.empty()) {
    auto token = server::loadAdminToken(opts->adminTokenFile, true, error);
    if (!token) {
      std::fprintf(stderr, "error: %s\n", error.c_str());
      return 1;
    }
    opts->service.adminToken = *token;
  }
  if (opts->service.dataPath == ":memory:")
    std::fprintf(stderr, "note: no --data FILE: the state is kept in memory and lost when the server stops\n");

  raiseOpenFileLimit();
  auto service = server::Service::create(opts->service, error);
  if (!service) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 1;
  }
  if (!opts->portFile.empty() && !writePortFile(opts->portFile, service->port())) {
    std::fprintf(stderr, "error: cannot write the port file %s\n", opts->portFile.c_str());
    return 1;
  }
  std::printf("quillpost-server listening on %s\n", service->listenUrl().c_str());
  std::fflush(stdout);

  std::thread waiter([&] {
    int sig = 0;
    sigwait(&set, &sig);
    service->stop();
  });
  service->run();
  // Serving may end without a signal; wake the signal thread then.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  service.reset();
  return 0;
}
