#include "util/subprocess.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "util/joining_thread.h"
#include "util/spawn.h"
#include "util/stop_token.h"

namespace qp {
namespace {

const std::string kChild = std::string(QP_TEST_HELPERS_DIR) + "/qp_test_child";
using namespace std::chrono_literals;

ProcessSpec child(std::vector<std::string> args, std::chrono::milliseconds timeout = 0ms) {
  ProcessSpec s;
  s.program = kChild;
  s.args = std::move(args);
  s.timeout = timeout;
  return s;
}

TEST(Subprocess, CapturesBothStreamsAndExitStatus) {
  auto r = runProcess({}, child({"exit", "3"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  auto e = processError(*r);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text(), "exit status 3");
}

TEST(Subprocess, KillsAtTheDeadline) {
  auto start = std::chrono::steady_clock::now();
  auto r = runProcess({}, child({"sleep", "30000"}, 200ms));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(processError(*r).has_value());
}

TEST(Subprocess, KillsAChildThatIgnoresTerm) {
  auto r = runProcess({}, child({"ignore-term", "30000"}, 200ms));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timedOut);
  EXPECT_EQ(r->termSignal, SIGKILL);
}

TEST(Subprocess, DrainsAFloodOnBothPipes) {
  auto r = runProcess({}, child({"flood", "4000000"}, 20000ms));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->success());
  EXPECT_GE(r->out.size(), 4000000u);
  EXPECT_GE(r->err.size(), 97000u);
}

// Output past the cap is drained, not kept, and the result says so: a reader
// must never take the start of an answer for the whole of it.
TEST(Subprocess, OutputPastTheCapIsFlagged) {
  struct Case {
    size_t cap;
    bool outOver, errOver;
  } cases[] = {{8192, true, false}, {100, true, true}, {40960, false, false}};
  for (const auto& c : cases) {
    auto call = child({"flood", "40960"}, 20000ms);  // 40,960 bytes out, 1,000 err
    call.maxOutput = c.cap;
    auto r = runProcess({}, call);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->success());
    EXPECT_EQ(r->outOverCap, c.outOver) << c.cap;
    EXPECT_EQ(r->errOverCap, c.errOver) << c.cap;
    EXPECT_EQ(r->out.size(), std::min<size_t>(c.cap, 40960)) << c.cap;
  }
}

// Children get the environment without the tool's secrets, whatever they are
// (sqlite3, osascript, the system tools); other variables and the call's own
// additions still reach them.
TEST(Subprocess, ChildrenNeverSeeTheAPIKey) {
  setenv("QUILLPOST_API_KEY", "qp_live_secret", 1);
  setenv("QUILLPOST_API_KEY_HINT", "kept", 1);
  ProcessSpec call;
  call.program = "/usr/bin/env";
  call.extraEnv = {"QP_EXTRA=1"};
  auto r = runProcess({}, call);
  unsetenv("QUILLPOST_API_KEY");
  unsetenv("QUILLPOST_API_KEY_HINT");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.find("qp_live_secret"), std::string::npos);
  EXPECT_NE(r->out.find("QUILLPOST_API_KEY_HINT=kept\n"), std::string::npos);
  EXPECT_NE(r->out.find("QP_EXTRA=1\n"), std::string::npos);
}

TEST(Subprocess, PipeGraceBoundsAGrandchildHoldingThePipe) {
  auto call = child({"fork-hold", "20000"}, 200ms);
  call.pipeGrace = 300ms;
  auto start = std::chrono::steady_clock::now();
  auto r = runProcess({}, call);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(Subprocess, StopTokenCancels) {
  StopSource src;
  JoiningThread stopper([&] {
    std::this_thread::sleep_for(100ms);
    src.request_stop();
  });
  auto r = runProcess(src.get_token(), child({"sleep", "30000"}));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->cancelled);
  EXPECT_TRUE(isKind(*processError(*r), ErrorKind::cancelled));
}

TEST(Subprocess, FeedsStandardInputAndReportsMissingProgram) {
  auto call = child({"echo-stdin"});
  call.input = std::string(200000, 'q');
  auto r = runProcess({}, call);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.size(), 200000u);
  ProcessSpec missing;
  missing.program = "/nonexistent/tool";
  EXPECT_FALSE(runProcess({}, missing));
}

// Every spawn setting is checked: one the system refuses comes back as an
// error naming the call and the reason, never as a child started half set up.
TEST(Subprocess, RefusedSpawnSettingsAreErrors) {
  SpawnFileActions fa;
  SpawnAttributes attr;
  struct Case {
    const char* what;
    Status got;
    const char* text;
  } cases[] = {
      {"dup2 from no descriptor", fa.dup2(-1, 0), "posix_spawn_file_actions_adddup2: Bad file descriptor"},
      {"open onto no descriptor", fa.open(-1, "/dev/null", O_RDONLY),
       "posix_spawn_file_actions_addopen: Bad file descriptor"},
      {"unknown flags", attr.setFlags(0x4000), "posix_spawnattr_setflags: Invalid argument"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_EQ(c.got.error().kind, ErrorKind::plain) << c.what;
    EXPECT_EQ(c.got.error().text(), c.text) << c.what;
  }
  EXPECT_TRUE(fa.dup2(1, 1));
  EXPECT_TRUE(attr.setFlags(POSIX_SPAWN_SETPGROUP));
}

}  // namespace
}  // namespace qp
