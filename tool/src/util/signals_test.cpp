#include "util/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "util/pipe.h"

namespace qp {
namespace {

using namespace std::chrono_literals;

// Waits (at most five seconds) for the instance's watcher to count `n` signals.
bool seesSignals(const SignalStop& s, int n) {
  auto until = std::chrono::steady_clock::now() + 5s;
  while (s.signalsSeen() < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

void (*currentHandler(int sig))(int) {
  struct sigaction now {};
  sigaction(sig, nullptr, &now);
  return now.sa_handler;
}

// A command run inside another (each with its own SignalStop) must not take
// the outer one's signals, whichever of the two goes first; once both are
// gone, the signals' earlier handling is back.
TEST(SignalStop, EveryLiveInstanceSeesEachSignal) {
  auto before = currentHandler(SIGINT);
  for (bool outerGoesFirst : {false, true}) {
    SCOPED_TRACE(outerGoesFirst ? "outer goes first" : "inner goes first");
    auto outer = std::make_unique<SignalStop>();
    auto inner = std::make_unique<SignalStop>();
    ASSERT_TRUE(outer->ok()) << outer->status().error().text();
    ASSERT_TRUE(inner->ok()) << inner->status().error().text();
    raise(SIGINT);
    ASSERT_TRUE(seesSignals(*outer, 1));
    ASSERT_TRUE(seesSignals(*inner, 1));
    EXPECT_TRUE(outer->token().stop_requested());
    EXPECT_TRUE(inner->token().stop_requested());

    auto& survivor = outerGoesFirst ? inner : outer;
    (outerGoesFirst ? outer : inner).reset();
    raise(SIGTERM);  // the default action would end this test
    ASSERT_TRUE(seesSignals(*survivor, 2));
    EXPECT_EQ(survivor->lastSignal(), SIGTERM);
    survivor.reset();
    EXPECT_EQ(currentHandler(SIGINT), before);
  }
}

// With no descriptors left the instance cannot listen: it says so, in its
// status and on standard error, rather than leave Ctrl-C silently unhandled.
// The sanitizers' own runtime opens descriptors while it checks memory, so in
// a process with none left it reports faults of its own.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(SignalStop, APipeFailureIsReported) {
  if (kSanitized) GTEST_SKIP() << "no descriptors left for the sanitizer runtime";
  auto said = makePipe();
  ASSERT_TRUE(said);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(said->writeEnd.get(), STDERR_FILENO);
    rlimit few{32, 32};
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(3);
    while (dup(STDIN_FILENO) >= 0) {
    }
    SignalStop s;
    if (s.ok()) _exit(1);
    _exit(s.status().error().text() == "cannot watch for signals: pipe: Too many open files" ? 0 : 2);
  }
  said->writeEnd.reset();
  std::string err;
  char buf[512];
  for (ssize_t n; (n = read(said->readEnd.get(), buf, sizeof buf)) > 0;) err.append(buf, n);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: it claimed to listen; 2: another reason; 3: no limit";
  EXPECT_EQ(err,
            "warning: Ctrl-C will end quillpost at once, without a clean stop: cannot watch for signals: pipe: Too "
            "many open files\n");
}

}  // namespace
}  // namespace qp
