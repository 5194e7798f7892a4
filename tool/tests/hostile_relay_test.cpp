// The relay against hostile bytes: a sync reply with jobs that cannot be
// read, and incoming texts far larger than any text the relay forwards.
#include <limits>
#include <thread>

#include "relay_world.h"

// Incoming texts are spelled with designated initializers: the fields left out are the point.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace qp::relay_test {
namespace {

constexpr const char* kTo = "+15555550100";

size_t count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// One job whose fields cannot be read fails alone with BAD_JOB; a job without
// a readable id is dropped with one log line; a lone surrogate in a text reads
// as U+FFFD; every other job of the reply is sent.
TEST(HostileRelay, BadJobsFailAloneAndTheRestOfTheReplyIsSent) {
  RelayWorld w;
  w.pair();
  std::string bad = w.queueText(kTo, "spoiled on the way");
  std::string good = w.queueText(kTo, "kept");
  std::string reply = R"({"jobs":[{"id":")" + bad + R"(","to":42,"text":"secret body"},)" + R"({"id":")" + good +
                      R"(","to":")" + kTo + R"(","text":"caf\u00e9 \ud800!"},)" + R"({"to":")" + kTo +
                      R"(","text":"no id"},)" + R"(17],)" + R"("device":{"id":")" + w.deviceId() +
                      R"(","name":"n","enabled":true}})";
  w.server().fault(
      {{"path", "/api/v1/device/sync"}, {"kind", "status"}, {"status", 200}, {"body", reply}, {"count", 1}});
  auto relay = w.start();
  ASSERT_TRUE(RelayWorld::waitEvent(*relay, "failed", [&](const Json& e) { return e["id"] == bad; })) << relay->err();
  ASSERT_TRUE(w.waitStatus(bad, "failed")) << w.message(bad).dump();
  ASSERT_TRUE(RelayWorld::waitEvent(*relay, "sent", [&](const Json& e) { return e["id"] == good; })) << relay->err();
  EXPECT_EQ(RelayWorld::stop(*relay), 0);

  auto failed = named(eventsOf(relay->out()), "failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["error"], "BAD_JOB");
  EXPECT_EQ(failed[0]["message"], R"(the relay could not read this job: "to" is not text)");
  EXPECT_EQ(jsonString(w.message(bad), "error"), R"(BAD_JOB: the relay could not read this job: "to" is not text)");
  auto handovers = w.mac().handovers();
  ASSERT_EQ(handovers.size(), 1u);
  EXPECT_EQ(handovers[0].text, "caf\xC3\xA9 \xEF\xBF\xBD!");
  std::string log = relay->err();
  EXPECT_EQ(count(log, "dropped a job of the server's reply without a readable id: "), 2u) << log;
  EXPECT_EQ(log.find("secret body"), std::string::npos) << log;
}

// Settings at the ends of the 64-bit range are used and saved clamped to a day
// between syncs and ten minutes between sends; the timer never overflows into
// a storm of syncs.
TEST(HostileRelay, HugeSettingsAreClampedAndNeverStormTheServer) {
  RelayWorld w;
  w.pair();
  w.settings({{"pollSeconds", std::numeric_limits<std::int64_t>::max()},
              {"sendIntervalMs", std::numeric_limits<std::int64_t>::max()}});
  auto relay = w.start();
  ASSERT_TRUE(RelayWorld::waitEvent(*relay, "synced")) << relay->err();
  ASSERT_TRUE(eventually([&] {
    auto j = parseJson(readText(w.relayJsonPath()));
    return j && (*j)["config"]["pollSeconds"] == 86400;
  })) << readText(w.relayJsonPath());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(RelayWorld::stop(*relay), 0);
  auto saved = parseJson(readText(w.relayJsonPath()));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["config"]["sendIntervalMs"], 600000);
  EXPECT_LE(named(eventsOf(relay->out()), "synced").size(), 3u) << relay->err();
}

// A received text longer than the bound is forwarded cut at the last whole
// character at or before it, from the text column and from the archived body
// alike, with one log line per row that never shows the text; no log line
// grows past 1,024 bytes.
TEST(HostileRelay, HugeIncomingTextsAreForwardedCut) {
  RelayWorld w;
  w.pair();
  auto relay = w.start();
  ASSERT_TRUE(RelayWorld::waitLog(*relay, "watching chat.db for incoming texts after row")) << relay->err();
  std::string huge = "SECRETSTART";
  for (int i = 0; i < 150000; ++i) huge += "\xC3\xA9";  // 300,011 bytes of two-byte characters
  const std::string want = huge.substr(0, 65535);       // 11 + 2 × 32,762
  std::vector<std::int64_t> rows;
  for (bool bodyOnly : {false, true}) {
    auto row = w.mac().insertIncoming({.from = kTo, .text = huge, .bodyOnly = bodyOnly});
    ASSERT_TRUE(row) << row.error();
    rows.push_back(*row);
  }
  // The two rows may be read in one pass or in two: wait for the server to hold both.
  auto forwarded = [&] {
    std::vector<std::string> texts;
    Json all = w.server().messages();
    for (const auto& m : all["messages"]) {
      if (jsonString(m, "direction") == "inbound") texts.push_back(jsonString(m, "text"));
    }
    return texts;
  };
  ASSERT_TRUE(eventually([&] { return forwarded().size() == 2; }, std::chrono::seconds(60))) << relay->err();
  EXPECT_EQ(RelayWorld::stop(*relay), 0);
  for (const auto& text : forwarded()) {
    EXPECT_EQ(text.size(), want.size());
    EXPECT_TRUE(text == want);
  }
  std::string log = relay->err();
  for (auto row : rows) {
    EXPECT_EQ(count(log, "row " + std::to_string(row) +
                             ": the incoming text is longer than 65536 bytes; forwarding it cut to that size"),
              1u)
        << log;
  }
  EXPECT_EQ(log.find("SECRETSTART"), std::string::npos);
  for (const auto& line : split(log, '\n')) EXPECT_LE(line.size() + 1, 1024u);
}

}  // namespace
}  // namespace qp::relay_test
