#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <thread>

#include "util/joining_thread.h"
#include "util/stop_token.h"

namespace qp {

// Watches the parent process: when its id changes (the parent is gone and the
// process was adopted), calls stop. The id is read once before returning; the
// watch ends with ctx or when the returned thread is destroyed.
[[nodiscard]] JoiningThread stopWhenOrphaned(StopToken ctx, std::function<void()> stop, std::function<pid_t()> parentID,
                                             std::chrono::milliseconds interval);

}  // namespace qp
