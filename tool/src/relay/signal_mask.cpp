#include "relay/signal_mask.h"

#include <pthread.h>
#include <signal.h>

namespace qp {

void withStopSignalsBlocked(const std::function<void()>& fn) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  fn();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace qp
