#include "util/signals.h"

#include <signal.h>
#include <unistd.h>

#include <thread>

#include "util/joining_thread.h"
#include "util/pipe.h"

namespace qp {
namespace {

std::atomic<int> gWriteFd{-1};

void onSignal(int sig) {
  int fd = gWriteFd.load();
  if (fd >= 0) {
    unsigned char c = static_cast<unsigned char>(sig);
    [[maybe_unused]] auto n = write(fd, &c, 1);
  }
}

}  // namespace

SignalStop::SignalStop() {
  auto made = makePipe();
  if (!made) return;
  pipe_[0] = made->readEnd.release();
  pipe_[1] = made->writeEnd.release();
  gWriteFd.store(pipe_[1]);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  int rfd = pipe_[0];
  thread_ = new JoiningThread([this, rfd] {
    unsigned char c;
    while (read(rfd, &c, 1) == 1) {
      if (c == 0) return;  // shutdown
      last_.store(c);
      if (seen_.fetch_add(1) == 0) source_.request_stop();
    }
  });
}

SignalStop::~SignalStop() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  gWriteFd.store(-1);
  if (pipe_[1] >= 0) {
    unsigned char c = 0;
    [[maybe_unused]] auto n = write(pipe_[1], &c, 1);
  }
  delete static_cast<JoiningThread*>(thread_);
  if (pipe_[0] >= 0) close(pipe_[0]);
  if (pipe_[1] >= 0) close(pipe_[1]);
}

}  // namespace qp
