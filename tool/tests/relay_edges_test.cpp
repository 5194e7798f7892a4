// The relay where the world around it misbehaves: a terminal's Ctrl-C to the
// whole process group, a reader that went away, the Mac paired again while
// the relay runs.
#include <signal.h>

#include "relay_world.h"

namespace qp::relay_test {
namespace {

constexpr const char* kTo = "+15555550100";

TEST(RelayScenario, CtrlCToTheWholeGroupLetsTheHandOverFinish) {
  RelayWorld w;
  w.pair();
  // Messages takes a while to take the text; Ctrl-C comes meanwhile.
  ASSERT_TRUE(w.mac().setSend({{"mode", "delivered"}, {"delayMs", 1500}}));
  auto relay = w.start({"--events", "json"}, {}, [](RunSpec& c) { c.ownGroup = true; });
  std::string id = w.queueText(kTo, "in flight at Ctrl-C");
  ASSERT_TRUE(eventually([&] { return w.handovers() == 1; }));
  relay->signalGroup(SIGINT);
  auto r = relay->wait();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.find("APPLESCRIPT_ERROR"), std::string::npos) << r.err;
  EXPECT_NE(jsonString(w.state()["jobs"][id], "status"), "failed") << w.state().dump();

  // Messages did send it: the next run confirms it from chat.db, never again.
  auto again = w.start();
  ASSERT_TRUE(w.waitStatus(id, "delivered"));
  EXPECT_EQ(RelayWorld::stop(*again), 0);
  EXPECT_EQ(w.handovers(), 1u);
}

TEST(RelayScenario, ReaderGoneFromStandardOutputDoesNotStopTheRelay) {
  RelayWorld w;
  w.pair();
  auto relay = w.start({"--events", "json"}, {}, [](RunSpec& c) { c.stdoutClosed = true; });
  std::string id = w.queueText(kTo, "nobody reads the events");
  ASSERT_TRUE(w.waitStatus(id, "delivered")) << relay->err();
  // The server has the outcome; the relay then drops its pending results
  // from the state file (a stop in between would only report them again).
  EXPECT_TRUE(eventually([&] { return w.state()["pendingResults"].empty(); })) << w.state().dump();
  EXPECT_EQ(RelayWorld::stop(*relay), 0) << relay->err();
  EXPECT_EQ(w.handovers(), 1u);
  EXPECT_EQ(jsonString(w.state()["jobs"][id], "status"), "delivered");
}

TEST(RelayScenario, PairingAgainWhileARelayRunsStopsItWithoutUndoingThePairing) {
  RelayWorld w;
  w.pair();
  auto relay = w.start({});
  ASSERT_TRUE(RelayWorld::waitLog(*relay, "watching chat.db for incoming texts"));
  std::string oldToken = w.token();

  auto pair = w.command({"relay", "pair", w.pairingCode(), "--server", w.server().url(), "--force"});
  ASSERT_EQ(pair.exitCode, 0) << pair.err;
  EXPECT_NE(pair.out.find("A relay is running in another terminal; it stops by itself when it notices the new "
                          "pairing.\n"),
            std::string::npos)
      << pair.out;
  auto newConfig = loadRelayConfig(w.env());
  ASSERT_TRUE(newConfig);
  ASSERT_NE(newConfig->Token, oldToken);

  // The old relay notices within a pass, whatever the server answers it.
  auto r = relay->wait();
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("relay.json now belongs to another pairing; stopping"), std::string::npos) << r.out;
  auto after = loadRelayConfig(w.env());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->Token, newConfig->Token);
  EXPECT_EQ(after->Device.ID, newConfig->Device.ID);
  EXPECT_FALSE(fs::exists(w.statePath())) << "the old relay wrote its state over the new pairing's";

  // Unpairing says the same while a relay runs.
  auto next = w.start({});
  ASSERT_TRUE(RelayWorld::waitLog(*next, "watching chat.db for incoming texts"));
  auto unpair = w.command({"relay", "unpair"});
  ASSERT_EQ(unpair.exitCode, 0) << unpair.err;
  EXPECT_NE(unpair.out.find("A relay is running in another terminal"), std::string::npos) << unpair.out;
  auto stopped = next->wait();
  EXPECT_EQ(stopped.exitCode, 0);
  EXPECT_NE(stopped.out.find("relay.json now belongs to another pairing; stopping"), std::string::npos)
      << stopped.out;
  auto unpaired = loadRelayConfig(w.env());
  ASSERT_TRUE(unpaired);
  EXPECT_EQ(unpaired->Token, "");
}

}  // namespace
}  // namespace qp::relay_test
