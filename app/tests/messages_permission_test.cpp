/*
 * Pins down how the app learns whether it may automate Messages: a raw status becomes a
 * permission, a quiet check reads it without prompting, and a request may open Messages and
 * prompt. The fake counts opens, asks and running questions, so the tests judge the way to an
 * answer as well as the answer. Checks and requests on the model answer through a callback, so a
 * test first turns the event loop until its done flag is set and only then reads the model.
 */
#include <gtest/gtest.h>

#include "app_model.h"
#include "pairing.h"
#include "platform.h"
#include "test_support.h"

using namespace quillpost;
using namespace quillpost::test;

// Three codes have a meaning of their own: 0, -1743 and -1744. The others tried here, among them
// the positive 1, come out as unknown, so a status that is merely not negative does not count as
// granted.
TEST(MessagesPermission, StatusMapping) {
  struct Case {
    int status;
    MessagesPermission permission;
    const char* name;
  };
  for (const Case& c :
       {Case{0, MessagesPermission::granted, "granted"}, Case{-1743, MessagesPermission::denied, "denied"},
        Case{-1744, MessagesPermission::notConfirmed, "notConfirmed"},
        Case{-600, MessagesPermission::unknown, "unknown"}, Case{-1708, MessagesPermission::unknown, "unknown"},
        Case{-50, MessagesPermission::unknown, "unknown"}, Case{1, MessagesPermission::unknown, "unknown"}}) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(permissionFromStatus(c.status), c.permission);
    EXPECT_EQ(permissionName(permissionFromStatus(c.status)), c.name);
  }
}

// The first ask finds Messages closed. If it is installed, it is opened once and asked again,
// which makes 2 asks; if not, nothing is opened and the count stays at 1. The retry is not
// repeated: when Messages never comes up, the second ask ends in unknown.
TEST(MessagesPermission, AskingWhileMessagesIsClosedOpensItAndAsksOnceMore) {
  struct Case {
    bool installed;
    bool comesUp;
    MessagesPermission result;
    int opens;
    int asks;
  };
  for (const Case& c :
       {Case{true, true, MessagesPermission::granted, 1, 2}, Case{true, false, MessagesPermission::unknown, 1, 2},
        Case{false, true, MessagesPermission::unknown, 0, 1}}) {
    SCOPED_TRACE(testing::Message() << "installed " << c.installed << ", comes up " << c.comesUp);
    FakeMessages messages;
    messages.running = false;
    messages.closedAnswersNotRunning = true;
    messages.installed = c.installed;
    messages.comesUpWhenOpened = c.comesUp;
    EXPECT_EQ(messages.ask(), c.result);
    EXPECT_EQ(messages.opens, c.opens);
    EXPECT_EQ(messages.asks, c.asks);
  }
}

namespace {
// ASSERT_TRUE returns from this helper alone, so after a timeout the calling test goes on with the
// failure recorded.
void check(AppModel& model) {
  bool done = false;
  model.checkMessagesPermission([&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));
}
}  // namespace

TEST(MessagesPermission, QuietCheckKeepsDefiniteAnswersWhileMessagesIsClosed) {
  ModelRig rig;
  auto model = rig.make();
  rig.messages->status = -1744;
  check(*model);
  EXPECT_EQ(model->messagesPermission(), MessagesPermission::notConfirmed);
  EXPECT_FALSE(model->setupComplete());
  // Not confirmed is no lasting answer, so a check with Messages closed turns it back into
  // unknown. The loop below shows that granted and denied outlast the same step.
  rig.messages->running = false;
  check(*model);
  EXPECT_EQ(model->messagesPermission(), MessagesPermission::unknown);

  for (int status : {0, -1743}) {
    // The previous round left Messages closed. Without opening it again the check would keep the
    // old answer, granted from status 0, and never read -1743.
    rig.messages->running = true;
    rig.messages->status = status;
    check(*model);
    MessagesPermission definite = model->messagesPermission();
    rig.messages->running = false;
    check(*model);
    EXPECT_EQ(model->messagesPermission(), definite);
  }
  EXPECT_EQ(rig.messages->asks, 0) << "a check never prompts";
}

TEST(MessagesPermission, RequestOpensMessagesHiddenThenAsks) {
  ModelRig rig;
  rig.tool.answer("status", kPairedStatus);
  rig.tool.answer("doctor", kHealthyDoctor);
  rig.messages->running = false;
  rig.messages->status = -1743;
  auto model = rig.make();
  bool activated = false;
  model->windowBridge().activate = [&] { activated = true; };
  bool done = false;
  model->requestMessagesAutomation([&] { done = true; });
  // The flag is already up when the request call returns, before the event loop has turned, and is
  // down again by the time the callback has run.
  EXPECT_TRUE(model->askingMessages());
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_FALSE(model->askingMessages());
  EXPECT_EQ(rig.messages->opens, 1);
  // One ask is enough because the request opens Messages before it asks; asking a closed Messages
  // first costs a second ask.
  EXPECT_EQ(rig.messages->asks, 1);
  EXPECT_TRUE(activated);
  EXPECT_EQ(model->messagesPermission(), MessagesPermission::denied);
  EXPECT_TRUE(model->status().paired) << "followed by a full refresh";
  EXPECT_TRUE(model->doctor().check("chatdb").has_value());
}

TEST(MessagesPermission, RequestWaitsAtMost25PassesThenAsksAnyway) {
  ModelRig rig;
  rig.messages->running = false;
  rig.messages->comesUpWhenOpened = false;
  auto model = rig.make();
  bool done = false;
  model->requestMessagesAutomation([&] { done = true; });
  // The 25 passes take time, so this wait gets a longer limit than the default.
  ASSERT_TRUE(waitUntil([&] { return done; }, 10000));
  EXPECT_EQ(rig.messages->opens, 1);
  EXPECT_EQ(rig.messages->asks, 1);
  // One "is it running" before opening, 25 passes, then the refresh's check.
  EXPECT_EQ(rig.messages->runningQuestions, 1 + 25 + 1);
}

TEST(MessagesPermission, RequestWithMessagesRunningOpensNothing) {
  ModelRig rig;
  auto model = rig.make();
  bool done = false;
  model->requestMessagesAutomation([&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(rig.messages->opens, 0);
  // The rig starts with Messages running and status granted, so nothing has to be set up for the
  // plain path.
  EXPECT_EQ(model->messagesPermission(), MessagesPermission::granted);
}

// Every question to the system may start a process or wait for the user:
// none is asked on the main thread, whichever way the check or request goes.
TEST(MessagesPermission, NoQuestionOnTheMainThread) {
  struct Case {
    const char* name;
    bool running;
    bool comesUp;
    bool request;
  };
  const Case cases[] = {
      {"check, Messages running", true, true, false},           {"check, Messages closed", false, true, false},
      {"request, Messages running", true, true, true},          {"request, Messages comes up", false, true, true},
      {"request, Messages never comes up", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelRig rig;
    rig.messages->running = c.running;
    rig.messages->comesUpWhenOpened = c.comesUp;
    auto model = rig.make();
    bool done = false;
    if (c.request)
      model->requestMessagesAutomation([&] { done = true; });
    else
      model->checkMessagesPermission([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }, 10000));
    // At least one question must have been asked, or the zero on the next line would prove
    // nothing.
    EXPECT_GT(rig.messages->runningQuestions, 0);
    EXPECT_EQ(rig.messages->mainThreadQuestions, 0);
  }
}
