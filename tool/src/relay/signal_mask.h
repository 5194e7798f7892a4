#pragma once
#include <functional>

namespace qp {

// Runs fn with SIGINT and SIGTERM blocked in the calling thread, so that the
// threads it starts inherit the block and leave those signals to the threads
// that wait for them (a signal handed to a worker that is about to end could
// otherwise be lost under some runtimes).
void withStopSignalsBlocked(const std::function<void()>& fn);

}  // namespace qp
