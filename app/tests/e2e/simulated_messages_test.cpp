// The application's Messages questions answered by the simulated Mac's own
// stand-ins, so the application and the tool agree about one Mac.
#include "simulated_messages.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "e2e_world.h"

using namespace quillpost;
using namespace quillpost::e2e;

namespace {

QString rootOf(E2EWorld& w) { return QString::fromStdString(w.mac().root().string()); }

}  // namespace

TEST(SimulatedMessagesOnMacSim, WithoutARootThereIsNoMessages) {
  SimulatedMessages none{QString()};
  EXPECT_FALSE(none.isRunning());
  EXPECT_FALSE(none.locate());
  EXPECT_EQ(none.determine(true), MessagesPermission::unknown);
}

TEST(SimulatedMessagesOnMacSim, ChecksReadAndAsksStoreTheAnswer) {
  struct Case {
    const char* answer;
    MessagesPermission after;
    const char* stored;
  };
  for (const Case& c :
       {Case{"allow", MessagesPermission::granted, "granted"}, Case{"deny", MessagesPermission::denied, "denied"}}) {
    SCOPED_TRACE(c.answer);
    E2EWorld w;
    ASSERT_TRUE(w.problem().isEmpty()) << w.problem().toStdString();
    SimulatedMessages sim(rootOf(w));
    EXPECT_TRUE(sim.isRunning());
    ASSERT_TRUE(sim.locate());
    EXPECT_EQ(sim.determine(false), MessagesPermission::granted) << "a healthy Mac";

    ASSERT_TRUE(w.mac().editScenario({{"automation", "notAsked"}, {"automationAnswer", c.answer}}));
    EXPECT_EQ(sim.determine(false), MessagesPermission::notConfirmed);
    EXPECT_EQ(w.mac().scenario().value("automation", ""), "notAsked") << "a check never prompts";
    EXPECT_EQ(sim.determine(true), c.after);
    EXPECT_EQ(w.mac().scenario().value("automation", ""), c.stored);
    // The stored answer holds; the user is not asked again.
    ASSERT_TRUE(w.mac().editScenario({{"automationAnswer", "allow"}}));
    EXPECT_EQ(sim.determine(true), c.after);
  }
}

TEST(SimulatedMessagesOnMacSim, OpeningStartsMessagesUnlessItCannotLaunch) {
  E2EWorld w;
  ASSERT_TRUE(w.problem().isEmpty()) << w.problem().toStdString();
  SimulatedMessages sim(rootOf(w));
  ASSERT_TRUE(w.mac().editScenario({{"messagesRunning", false}, {"messagesLaunches", false}}));
  EXPECT_FALSE(sim.isRunning());
  EXPECT_EQ(sim.determine(false), MessagesPermission::unknown) << "nothing to ask while closed";
  sim.openHidden(*sim.locate());
  EXPECT_FALSE(sim.isRunning());

  ASSERT_TRUE(w.mac().editScenario({{"messagesLaunches", true}}));
  sim.openHidden(*sim.locate());
  EXPECT_TRUE(sim.isRunning());
  EXPECT_EQ(w.mac().scenario().value("messagesRunning", false), true);
}

TEST(SimulatedMessagesOnMacSim, ModelRequestOpensMessagesAndStoresTheUsersAnswer) {
  E2EWorld w;
  ASSERT_TRUE(w.problem().isEmpty()) << w.problem().toStdString();
  ASSERT_TRUE(
      w.mac().editScenario({{"messagesRunning", false}, {"automation", "notAsked"}, {"automationAnswer", "deny"}}));
  AppModel model(w.modelOptions());
  bool done = false;
  model.requestMessagesAutomation([&] { done = true; });
  ASSERT_TRUE(test::waitUntil([&] { return done; }, 30000));
  EXPECT_EQ(model.messagesPermission(), MessagesPermission::denied);
  nlohmann::json scenario = w.mac().scenario();
  EXPECT_EQ(scenario.value("messagesRunning", false), true) << "opened for the question";
  EXPECT_EQ(scenario.value("automation", ""), "denied");

  // A later quiet check keeps the stored answer.
  done = false;
  model.checkMessagesPermission([&] { done = true; });
  ASSERT_TRUE(test::waitUntil([&] { return done; }, 10000));
  EXPECT_EQ(model.messagesPermission(), MessagesPermission::denied);
}

TEST(SimulatedMessagesOnMacSim, AQuietlyAnsweredRefusalIsNeverGrantedNorUndone) {
  E2EWorld w;
  ASSERT_TRUE(w.problem().isEmpty()) << w.problem().toStdString();
  // Asked without a prompt, macOS may answer a refusal as "would need consent".
  ASSERT_TRUE(w.mac().editScenario({{"automation", "denied"}, {"automationQuietDenial", true}}));
  AppModel model(w.modelOptions());
  bool done = false;
  model.checkMessagesPermission([&] { done = true; });
  ASSERT_TRUE(test::waitUntil([&] { return done; }, 10000));
  EXPECT_EQ(model.messagesPermission(), MessagesPermission::notConfirmed);

  // The user's question gets the real answer, and the quiet check that
  // follows it (the refresh) does not turn it back into "not confirmed".
  done = false;
  model.requestMessagesAutomation([&] { done = true; });
  ASSERT_TRUE(test::waitUntil([&] { return done; }, 30000));
  EXPECT_EQ(model.messagesPermission(), MessagesPermission::denied);
}

TEST(SimulatedMessagesOnMacSim, TheQuestionWaitsWhileThePromptIsUp) {
  E2EWorld w;
  ASSERT_TRUE(w.problem().isEmpty()) << w.problem().toStdString();
  ASSERT_TRUE(
      w.mac().editScenario({{"automation", "notAsked"}, {"automationAnswer", "allow"}, {"automationPromptMs", 1200}}));
  AppModel model(w.modelOptions());
  QElapsedTimer clock;
  clock.start();
  bool done = false;
  model.requestMessagesAutomation([&] { done = true; });
  ASSERT_TRUE(test::waitUntil([&] { return clock.elapsed() >= 600; }, 5000));
  EXPECT_TRUE(model.askingMessages()) << "the prompt is still up";
  EXPECT_FALSE(done);
  ASSERT_TRUE(test::waitUntil([&] { return done; }, 30000));
  EXPECT_GE(clock.elapsed(), 1200);
  EXPECT_EQ(model.messagesPermission(), MessagesPermission::granted);
}
