#include "util/subprocess.h"

#include <gtest/gtest.h>

#include <thread>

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
  std::stop_source src;
  std::jthread stopper([&] {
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

}  // namespace
}  // namespace qp
