#pragma once
#include <chrono>
#include <functional>
#include <stop_token>
#include <sys/types.h>
#include <thread>

namespace qp {

// Watches the parent process: when its id changes (the parent is gone and the
// process was adopted), calls stop. The id is read once before returning; the
// watch ends with ctx or when the returned thread is destroyed.
[[nodiscard]] std::jthread stopWhenOrphaned(std::stop_token ctx, std::function<void()> stop,
                                            std::function<pid_t()> parentID, std::chrono::milliseconds interval);

}  // namespace qp
