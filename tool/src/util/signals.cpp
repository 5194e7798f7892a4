#include "util/signals.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "util/pipe.h"

namespace qp {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};
constexpr int kMaxListeners = 16;

// The write ends of the live instances' pipes, read by the handler. A slot is
// -1 when free.
std::atomic<int> gListeners[kMaxListeners] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
// Handlers between their first and last look at gListeners: a pipe is closed
// only when none is, so a handler never writes to a descriptor reused since.
std::atomic<int> gInHandler{0};

// Guards the count of live instances and the dispositions they replaced.
std::mutex gInstallMutex;
int gLive = 0;
struct sigaction gPrevious[std::size(kSignals)];

void onSignal(int sig) {
  int savedErrno = errno;
  gInHandler.fetch_add(1);
  unsigned char c = static_cast<unsigned char>(sig);
  for (auto& slot : gListeners) {
    int fd = slot.load();
    if (fd >= 0) {
      [[maybe_unused]] auto n = write(fd, &c, 1);
    }
  }
  gInHandler.fetch_sub(1);
  errno = savedErrno;
}

Error systemError(const char* call) { return makeError(fmt::format("{}: {}", call, strerror(errno))); }

// Installs the handler for the first live instance.
Status addLive() {
  std::lock_guard lock(gInstallMutex);
  if (gLive == 0) {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      if (sigaction(kSignals[i], &sa, &gPrevious[i]) != 0) {
        Error e = systemError("sigaction");
        for (size_t j = 0; j < i; ++j) sigaction(kSignals[j], &gPrevious[j], nullptr);
        return unexpected(e);
      }
    }
  }
  ++gLive;
  return {};
}

// Puts back the dispositions found before the first live instance.
void dropLive() {
  std::lock_guard lock(gInstallMutex);
  if (--gLive > 0) return;
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
}

}  // namespace

SignalStop::SignalStop() {
  status_ = listen();
  if (!status_) {
    std::string line =
        fmt::format("warning: Ctrl-C will end quillpost at once, without a clean stop: {}\n", status_.error().text());
    [[maybe_unused]] auto n = write(STDERR_FILENO, line.data(), line.size());
  }
}

Status SignalStop::listen() {
  auto made = makePipe();
  if (!made) return unexpected(wrap("cannot watch for signals", made.error()));
  readEnd_ = std::move(made->readEnd);
  writeEnd_ = std::move(made->writeEnd);
  // A handler must never block: a byte that does not fit is dropped, and the
  // many already waiting say as much.
  if (Status nb = setNonBlocking(writeEnd_); !nb) return unexpected(wrap("cannot watch for signals", nb.error()));
  for (int i = 0; i < kMaxListeners && slot_ < 0; ++i) {
    int freeSlot = -1;
    if (gListeners[i].compare_exchange_strong(freeSlot, writeEnd_.get())) slot_ = i;
  }
  if (slot_ < 0) {
    return unexpected(makeError(fmt::format("cannot watch for signals: {} watchers already live", kMaxListeners)));
  }
  if (auto installed = addLive(); !installed) {
    gListeners[slot_].store(-1);
    slot_ = -1;
    return unexpected(wrap("cannot watch for signals", installed.error()));
  }
  watcher_ = JoiningThread([this, rfd = readEnd_.get()] {
    unsigned char c;
    // Ends on the shutdown byte (0) or when the write end closes.
    while (true) {
      ssize_t n = read(rfd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1 || c == 0) return;
      last_.store(c);
      if (seen_.fetch_add(1) == 0) source_.request_stop();
    }
  });
  return {};
}

SignalStop::~SignalStop() {
  if (slot_ < 0) return;
  dropLive();
  gListeners[slot_].store(-1);
  // A handler that read this slot before it was freed finishes within a few
  // writes that never block.
  while (gInHandler.load() != 0) std::this_thread::yield();
  unsigned char shutdown = 0;
  [[maybe_unused]] auto n = write(writeEnd_.get(), &shutdown, 1);
  writeEnd_.reset();  // should the byte not fit, the watcher sees the end of the pipe
  watcher_ = JoiningThread();
}

}  // namespace qp
