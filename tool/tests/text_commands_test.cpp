// The text commands end to end: the built binary against the stand-in server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "account_test_base.h"
#include "api/client.h"
#include "api/records.h"
#include "api/stream.h"
#include "api/user_agent.h"
#include "server_fixture.h"
#include "scenario_support.h"
#include "util/joining_thread.h"
#include "util/stop_token.h"
#include "util/timefmt.h"
#include "world_base.h"

namespace qp {
namespace {

using quillpost::testkit::DevServer;
using scenario::RunResult;
using scenario::RunSpec;

constexpr const char* kKeyHint =
    "The server did not accept the key. Make a new one in the dashboard (API keys) and run: quillpost login "
    "<API_KEY>\n";

class TextCommands : public AccountTest {
 protected:
  // Runs quillpost with the account's key from the environment; every run's
  // output is checked for the key.
  RunResult q(std::vector<std::string> args, std::string stdinText = {}, bool withKey = true) {
    RunSpec call;
    call.args = std::move(args);
    call.home = home_.path();
    call.env["QUILLPOST_SERVER"] = server_.url();
    call.env["TZ"] = "UTC";
    if (withKey) call.env["QUILLPOST_API_KEY"] = key_;
    call.stdinText = std::move(stdinText);
    RunResult r = scenario::run(call);
    expectNoSecret(r);
    return r;
  }

  void expectNoSecret(const RunResult& r) {
    EXPECT_EQ(scenario::everything(r).find(key_), std::string::npos) << "the API key leaked:\n" << scenario::everything(r);
  }

  Json lastRequest(const std::string& prefix) {
    Json all = server_.requests(prefix);
    const Json& list = all["requests"];
    return list.empty() ? Json() : list.back();
  }
};

TEST_F(TextCommands, WithoutKeyExits78BeforeAnyRequest) {
  for (std::vector<std::string> args : {std::vector<std::string>{"send", "--to", "+15551234567", "--text", "hi"},
                                        {"messages"}, {"status", "msg_1"}, {"wait", "--contact", "+1"}, {"devices"}}) {
    RunResult r = q(args, "", false);
    EXPECT_EQ(r.exitCode, 78) << args[0];
    EXPECT_EQ(r.err,
              "error: no API key. Make one in the dashboard (API keys), then run: quillpost login <API_KEY>\n"
              "Or set QUILLPOST_API_KEY.\n");
    EXPECT_EQ(r.out, "");
  }
  Json logged = server_.requests("/api/v1/");
  for (const auto& r : logged["requests"]) EXPECT_EQ(r["path"], "/api/v1/health") << logged.dump();  // the kit's own
}

TEST_F(TextCommands, LoginChecksTheKeyThenSavesItPrivately) {
  RunResult bad = q({"login", "qp_wrong_key_123"}, "", false);
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_TRUE(bad.err.ends_with(kKeyHint)) << bad.err;
  EXPECT_TRUE(bad.err.starts_with("error: ")) << bad.err;
  std::string config = scenario::defaultConfigDir(home_.path()) + "/config.json";
  EXPECT_FALSE(std::filesystem::exists(config));

  RunResult spaced = q({"login", "ab cd"}, "", false);
  EXPECT_EQ(spaced.exitCode, 64);
  EXPECT_EQ(spaced.err, "error: an API key has no spaces. Copy the whole key from the dashboard (API keys).\n");

  RunResult none = q({"login"}, "", false);
  EXPECT_EQ(none.exitCode, 64);
  EXPECT_TRUE(none.err.starts_with("error: give one API key\n\nUsage: quillpost login - [--server URL]")) << none.err;
  EXPECT_NE(none.err.find("\n       quillpost login <API_KEY> [--server URL]\n"), std::string::npos) << none.err;
  EXPECT_EQ(server_.requests("/api/v1/auth/me")["requests"].size(), 1u);  // only the bad key was checked

  RunResult good = q({"login", "-"}, key_ + "\nsecond line\n", false);
  EXPECT_EQ(good.exitCode, 0) << good.err;
  EXPECT_EQ(good.out, "Saved. The key works for Ada on " + server_.url() + ".\nTry: quillpost devices\n");
  struct stat st {};
  ASSERT_EQ(stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(config);
  std::stringstream saved;
  saved << in.rdbuf();
  Json j = Json::parse(saved.str());
  EXPECT_EQ(j["apiKey"], key_);
  EXPECT_EQ(j["server"], server_.url());

  // The saved key now serves the other commands.
  RunResult list = q({"messages"}, "", false);
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(list.out, "No texts match.\n");

  RunResult out1 = q({"logout"}, "", false);
  EXPECT_EQ(out1.out, "Removed the saved API key. Revoke it in the dashboard if it is no longer needed.\n");
  RunResult out2 = q({"logout"}, "", false);
  EXPECT_EQ(out2.exitCode, 0);
  EXPECT_EQ(out2.out, "No API key was saved.\n");
  EXPECT_EQ(q({"devices"}, "", false).exitCode, 78);
}

TEST_F(TextCommands, SendQueuesForEveryRecipientInOrder) {
  RunResult r = q({"send", "--to", "+15550000001, +15550000002", "--to", "+15550000003", "--to", " , ,", "--text",
                   "Your table is ready"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Json req = lastRequest("/api/v1/messages");
  Json body = req["body"];
  EXPECT_EQ(body.dump(), R"({"text":"Your table is ready","to":["+15550000001","+15550000002","+15550000003"]})");
  Json msgs = server_.messages()["messages"];
  ASSERT_EQ(msgs.size(), 3u);
  // "Queued 3 texts." then three aligned rows; no "Check it" line for several.
  std::istringstream lines(r.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "Queued 3 texts.");
  int rows = 0;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(line.starts_with("  msg_")) << line;
    EXPECT_NE(line.find("  +1555000000"), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with("  queued")) << line;
    ++rows;
  }
  EXPECT_EQ(rows, 3);
}

TEST_F(TextCommands, SendOneTextOnTheDefaultDeviceAndAsJson) {
  pairDevice("Ada's Mac relay");
  RunResult r = q({"send", "--to", "+15551234567", "--text", "Hello <b> & bye"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Json m = server_.messages()["messages"][0];
  std::string id = m["id"];
  EXPECT_EQ(r.out, "Queued 1 text on Ada's Mac relay.\n  " + id + "  +15551234567  queued\nCheck it: quillpost status " +
                       id + "\n");

  RunResult j = q({"send", "--to", "+15551234567", "--text", "again", "--json"});
  ASSERT_EQ(j.exitCode, 0) << j.err;
  Json reply = Json::parse(j.out);
  std::vector<std::string> keys;
  for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"batchId", "messages"}));
  EXPECT_EQ(reply["messages"][0]["text"], "again");
  EXPECT_TRUE(j.out.starts_with("{\n  \"batchId\": ")) << j.out;
}

TEST_F(TextCommands, SendReadsStandardInputAndChecksArgumentsFirst) {
  RunResult r = q({"send", "--to", "+15551234567", "--text", "-"}, "Line one\nLine two\r\n\r\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(server_.messages()["messages"][0]["text"], "Line one\nLine two");

  std::string big(70000, 'a');
  RunResult cut = q({"send", "--to", "+15551234567", "--text", "-", "--json"}, big);
  Json sent = lastRequest("/api/v1/messages")["body"];
  EXPECT_EQ(sent["text"].get<std::string>().size(), 65536u);  // the server refuses it as too long; the cut is ours
  EXPECT_EQ(cut.exitCode, 1);
  EXPECT_TRUE(
      cut.err.starts_with("note: standard input is longer than 65,536 bytes; the text was cut at 65536 bytes.\n"))
      << cut.err;

  // A cut never splits a character, so the text stays valid UTF-8.
  std::string wide = std::string(65535, 'a') + "\xC3\xA9" + "tail";
  RunResult cutWide = q({"send", "--to", "+15551234567", "--text", "-", "--json"}, wide);
  EXPECT_EQ(lastRequest("/api/v1/messages")["body"]["text"].get<std::string>(), std::string(65535, 'a'));
  EXPECT_NE(cutWide.err.find("the text was cut at 65535 bytes"), std::string::npos) << cutWide.err;

  server_.clearRequests();
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string errStart;
    int code;
  } cases[] = {
      {{"send", "--text", "hi"}, "", "error: add a recipient with --to\n\nUsage: quillpost send", 64},
      {{"send", "--to", "+1", "--text", "-"}, "\r\n\n", "error: add the message with --text\n\nUsage:", 64},
      {{"send", "--to", "+1", "--text", "  "}, "", "error: add the message with --text\n\n", 64},
      {{"send", "--to", "+1", "--text", "hi", "extra"}, "",
       "error: unexpected \"extra\". Put the message in --text \"...\"\n\nUsage:", 64},
      {{"send", "--to", "+1", "--text", "hi", "--at", "tomorrow"}, "",
       "error: \"tomorrow\" is not a time. Use ISO 8601 like 2026-10-28T09:00:00Z or local \"2026-10-28 09:00\"\n", 64},
      {{"send", "--to", "+1", "--text", "hi", "--bogus"}, "", "error: flag provided but not defined: -bogus\n\n", 64},
      // An empty --at (an unset variable) is refused like a blank one instead of sending now.
      {{"send", "--to", "+1", "--text", "hi", "--at", ""}, "", "error: \"\" is not a time. Use ISO 8601", 64},
      {{"send", "--to", "+1", "--text", "hi", "--at", " "}, "", "error: \"\" is not a time. Use ISO 8601", 64},
      {{"send", "--to", "+1", "--text", "caf\xC3\xA9 \xFF!"},
       "",
       "error: the text is not valid UTF-8 (at byte 6)\n",
       64},
      {{"send", "--to", "+1", "--text", "-"}, "ok\xE2\x82", "error: the text is not valid UTF-8 (at byte 2)\n", 64},
  };
  for (const auto& c : cases) {
    RunResult u = q(c.args, c.input);
    EXPECT_EQ(u.exitCode, c.code) << u.err;
    EXPECT_TRUE(u.err.starts_with(c.errStart)) << u.err;
    EXPECT_EQ(u.out, "");
  }
  EXPECT_TRUE(server_.requests("/api/v1/m")["requests"].empty());
}

TEST_F(TextCommands, SendLaterShowsTheScheduledTime) {
  setenv("TZ", "UTC", 1);  // the same zone as the child's
  tzset();
  std::string local = formatLocal(nowTime() + std::chrono::hours(48), "%Y-%m-%d %H:%M");
  RunResult r = q({"send", "--to", "+15551234567", "--text", "later", "--at", local});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Json body = lastRequest("/api/v1/messages")["body"];
  EXPECT_EQ(body["scheduledAt"], local.substr(0, 10) + "T" + local.substr(11) + ":00.000Z");
  EXPECT_TRUE(r.out.starts_with("Scheduled 1 text for " + local + " UTC.\n")) << r.out;
  EXPECT_EQ(r.err, "");

  RunResult past = q({"send", "--to", "+15551234567", "--text", "late", "--at", "2026-01-01 09:00"});
  ASSERT_EQ(past.exitCode, 0) << past.err;
  EXPECT_EQ(past.err, "note: --at 2026-01-01 09:00 is in the past; the text goes out now.\n");
  EXPECT_TRUE(past.out.starts_with("Queued 1 text")) << past.out;
  RunResult pastJson = q({"send", "--to", "+15551234567", "--text", "late", "--at", "2026-01-01 09:00", "--json"});
  EXPECT_EQ(pastJson.exitCode, 0);
  EXPECT_EQ(pastJson.err, "");  // JSON mode keeps standard error for failures
}

TEST_F(TextCommands, MessagesTableAndFilters) {
  pairDevice("Mac");
  ASSERT_EQ(q({"send", "--to", "+15551234567", "--text", "first line\nsecond"}).exitCode, 0);
  std::string longText(61, 'z');
  ASSERT_EQ(q({"send", "--to", "+15557654321", "--text", longText}).exitCode, 0);
  server_.injectInbound("", "+15551234567", "YES");
  Json all = server_.messages()["messages"];
  for (const auto& m : all) {
    if (m["contact"] == "+15557654321") server_.setMessageStatus(m["id"], "failed", "Not delivered:\nno iMessage");
  }

  RunResult r = q({"messages"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(lastRequest("/api/v1/messages")["query"], "limit=20");
  std::istringstream lines(r.out);
  std::string header;
  std::getline(lines, header);
  // The widest status, "failed (Not delivered: ⏎ no iMessage)", is 37 characters.
  EXPECT_EQ(header, "TIME      DIR  CONTACT       STATUS" + std::string(33, ' ') + "TEXT");
  EXPECT_NE(r.out.find("  in   +15551234567  received"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("failed (Not delivered: \u23CE no iMessage)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::string(59, 'z') + "\u2026\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("first line \u23CE second\n"), std::string::npos) << r.out;

  RunResult f = q({"messages", "--contact", " +15551234567 ", "--direction", "inbound", "--limit", "100", "--status",
                   " ", "--device", "dev x"});
  EXPECT_EQ(lastRequest("/api/v1/messages")["query"], "contact=%2B15551234567&deviceId=dev+x&direction=inbound&limit=100");
  EXPECT_EQ(f.exitCode, 0) << f.err;

  struct Case {
    std::vector<std::string> args;
    std::string err;
  } usage[] = {
      {{"messages", "--limit", "0"}, "error: --limit is 1 to 100\n"},
      {{"messages", "--limit", "101"}, "error: --limit is 1 to 100\n"},
      {{"messages", "--direction", "Inbound"}, "error: --direction is inbound or outbound\n"},
      {{"status", "abc"}, "error: give one message id (msg_...)\n\nUsage: quillpost status <msg_id> [--json]\n\n"
                          "Shows one text: queued, dispatched, sent, delivered or failed (with why).\n"},
      {{"status", "msg_1", "msg_2"}, "error: give one message id (msg_...)\n\nUsage: quillpost status <msg_id> [--json]\n\n"
                                     "Shows one text: queued, dispatched, sent, delivered or failed (with why).\n"},
  };
  server_.clearRequests();
  for (const auto& c : usage) {
    RunResult u = q(c.args);
    EXPECT_EQ(u.exitCode, 64);
    EXPECT_EQ(u.err, c.err);
  }
  EXPECT_TRUE(server_.requests("/api/v1/m")["requests"].empty());
}

TEST_F(TextCommands, MessagesJsonDropsUnknownMembersAndShowsNullCursor) {
  std::string page = R"({"messages":[{"id":"msg_1","direction":"inbound","contact":"+1","text":"a","status":"received",)"
                     R"("createdAt":"2026-01-01T00:00:00Z","surprise":true}],"extra":1})";
  server_.fault({{"path", "/api/v1/messages"}, {"kind", "status"}, {"status", 200}, {"body", page}});
  RunResult r = q({"messages", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"messages\": [\n    {\n      \"id\": \"msg_1\",\n      \"direction\": \"inbound\",\n"
            "      \"contact\": \"+1\",\n      \"text\": \"a\",\n      \"status\": \"received\",\n"
            "      \"createdAt\": \"2026-01-01T00:00:00Z\"\n    }\n  ],\n  \"nextCursor\": null\n}\n");
}

TEST_F(TextCommands, StatusShowsOneText) {
  pairDevice("Mac");
  ASSERT_EQ(q({"send", "--to", "+15551234567", "--text", "hello\nthere"}).exitCode, 0);
  std::string id = server_.messages()["messages"][0]["id"];
  server_.setMessageStatus(id, "failed", "Messages refused");
  RunResult r = q({"status", id});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Text     " + id + " (to +15551234567)\nStatus   failed\nCreated  ")) << r.out;
  EXPECT_NE(r.out.find(" UTC\nFailed   "), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("Error    Messages refused\nDevice   Mac\nMessage  hello \u23CE there\n")) << r.out;

  server_.injectInbound("", "+15550001111", "YES");
  std::string inId;
  Json all = server_.messages();
  for (const auto& m : all["messages"])
    if (m["direction"] == "inbound") inId = m["id"];
  RunResult in = q({"status", inId});
  EXPECT_TRUE(in.out.starts_with("Text      " + inId + " (from +15550001111)\n")) << in.out;

  RunResult j = q({"status", id, "--json"});
  EXPECT_TRUE(j.out.starts_with("{\n  \"message\": {\n    \"id\": \"" + id + "\"")) << j.out;

  RunResult missing = q({"status", "msg_nope"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(missing.err.starts_with("error: ")) << missing.err;
  EXPECT_TRUE(missing.err.ends_with("(not_found, HTTP 404)\n")) << missing.err;
}

TEST_F(TextCommands, DevicesTable) {
  RunResult none = q({"devices"});
  EXPECT_EQ(none.out, "No devices yet. Add one in the dashboard: Phones > Add phone.\n");
  std::string first = pairDevice("Kitchen Mac relay");
  std::string second = pairDevice("Office Mac relay");
  server_.turnOffDevice(second);
  RunResult r = q({"devices"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream lines(r.out);
  std::string header, row1, row2;
  std::getline(lines, header);
  std::getline(lines, row1);
  std::getline(lines, row2);
  EXPECT_TRUE(header.starts_with("   NAME ")) << r.out;
  EXPECT_NE(header.find("  QUEUED  LAST SEEN"), std::string::npos) << header;
  std::string kitchen = row1.find("Kitchen") != std::string::npos ? row1 : row2;
  std::string office = row1.find("Office") != std::string::npos ? row1 : row2;
  EXPECT_TRUE(kitchen.starts_with("*  Kitchen Mac relay")) << r.out;
  EXPECT_NE(kitchen.find("  mac/relay  "), std::string::npos) << r.out;
  EXPECT_TRUE(office.starts_with("   Office")) << r.out;
  EXPECT_NE(office.find("turned off"), std::string::npos) << r.out;

  RunResult j = q({"devices", "--json"});
  Json reply = Json::parse(j.out);
  ASSERT_EQ(reply["devices"].size(), 2u);
  EXPECT_FALSE(reply["devices"][0].contains("topic"));  // members the record does not know are dropped
}

TEST_F(TextCommands, FaultsGiveTheirTextsAndExitCodes) {
  std::string base = server_.url();
  struct Case {
    Json fault;
    std::vector<std::string> args;
    std::string err;
    std::string out;
    int code;
  } cases[] = {
      {{{"path", "/api/v1/messages"}, {"kind", "status"}, {"status", 404},
        {"error", {{"code", "not_found"}, {"message", "No such text"}}}},
       {"messages"}, "error: No such text (not_found, HTTP 404)\n", "", 1},
      {{{"path", "/api/v1/devices"}, {"kind", "status"}, {"status", 503}},
       {"devices"}, "error: The server had a problem. Try again in a moment (HTTP 503)\n", "", 1},
      {{{"path", "/api/v1/devices"}, {"kind", "status"}, {"status", 200}, {"body", " \n"}},
       {"devices"}, "", "No devices yet. Add one in the dashboard: Phones > Add phone.\n", 0},
      {{{"path", "/api/v1/devices"}, {"kind", "garbage"}},
       {"devices"}, "error: the server at " + base + " did not answer with Quillpost JSON (is the address right?)\n", "",
       1},
      {{{"path", "/api/v1/messages"}, {"kind", "huge"}},
       {"messages", "--json"},
       "error: the server at " + base + " did not answer with Quillpost JSON (is the address right?)\n", "", 1},
      {{{"path", "/api/v1/messages"}, {"kind", "status"}, {"status", 409}},
       {"send", "--to", "+15551234567", "--text", "x"}, "error: Conflict (HTTP 409)\n", "", 1},
  };
  for (const auto& c : cases) {
    server_.clearFaults();
    server_.fault(c.fault);
    ASSERT_EQ(server_.lastStatus(), 200) << c.fault.dump();
    RunResult r = q(c.args);
    EXPECT_EQ(r.exitCode, c.code) << c.fault.dump();
    EXPECT_EQ(r.err, c.err) << c.fault.dump();
    EXPECT_EQ(r.out, c.out) << c.fault.dump();
  }

  RunSpec call;
  call.args = {"devices", "--server", "http://127.0.0.1:1"};
  call.home = home_.path();
  call.env["QUILLPOST_API_KEY"] = key_;
  RunResult down = scenario::run(call);
  expectNoSecret(down);
  EXPECT_EQ(down.exitCode, 1);
  EXPECT_TRUE(down.err.starts_with("error: could not reach http://127.0.0.1:1: ")) << down.err;
  EXPECT_EQ(down.err.find("GET"), std::string::npos) << down.err;
  EXPECT_EQ(down.err.find("/api/v1"), std::string::npos) << down.err;

  RunSpec wrong = call;
  wrong.args = {"messages"};
  wrong.env["QUILLPOST_API_KEY"] = "qp_not_a_real_key";
  wrong.env["QUILLPOST_SERVER"] = server_.url();
  RunResult rejected = scenario::run(wrong);
  EXPECT_EQ(rejected.exitCode, 1);
  EXPECT_TRUE(rejected.err.ends_with("HTTP 401)\n" + std::string(kKeyHint))) << rejected.err;
  EXPECT_EQ(rejected.err.find("qp_not_a_real_key"), std::string::npos);
}

TEST_F(TextCommands, WaitTimesOutWithExit2) {
  RunResult r = q({"wait", "--contact", "+15551234567", "--timeout", "1", "--since", "now"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(r.err.starts_with("Waiting up to 1s for a reply from +15551234567 (texts after ")) << r.err;
  EXPECT_TRUE(r.err.ends_with(")...\nNo reply from +15551234567 within 1s.\n")) << r.err;
  EXPECT_EQ(r.out, "");

  RunResult j = q({"wait", "--contact", "+15551234567", "--timeout", "1", "--json"});
  EXPECT_EQ(j.exitCode, 2);
  EXPECT_EQ(j.err, "");
  Json out = Json::parse(j.out);
  EXPECT_EQ(out["messages"], Json::array());
  EXPECT_EQ(out["timedOut"], true);
  EXPECT_TRUE(parseRFC3339(out["since"].get<std::string>()).has_value());
  EXPECT_EQ(out["since"].get<std::string>().size(), 24u);  // three fractional digits and "Z"

  struct Case {
    std::vector<std::string> args;
    std::string errStart;
  } usage[] = {
      {{"wait"}, "error: add --contact <number>\n\nUsage: quillpost wait"},
      {{"wait", "--contact", "+1", "--timeout", "0"}, "error: --timeout is 1 to 3600 seconds\n"},
      {{"wait", "--contact", "+1", "--timeout", "3601"}, "error: --timeout is 1 to 3600 seconds\n"},
      {{"wait", "--contact", "+1", "--interval", "61"}, "error: --interval is 1 to 60 seconds\n"},
      {{"wait", "--contact", "+1", "--since", "later"}, "error: \"later\" is not a time."},
      {{"wait", "--contact", "+1", "x"}, "error: unexpected \"x\"\n\nUsage:"},
  };
  for (const auto& c : usage) {
    RunResult u = q(c.args);
    EXPECT_EQ(u.exitCode, 64);
    EXPECT_TRUE(u.err.starts_with(c.errStart)) << u.err;
  }
}

TEST_F(TextCommands, WaitReturnsRepliesOldestFirstAfterTheLastOutbound) {
  ASSERT_EQ(q({"send", "--to", "+15551234567", "--text", "Can you do 3pm?"}).exitCode, 0);
  server_.injectInbound("", "+15551234567", "YES", iso(nowTime() + std::chrono::seconds(1)));
  server_.injectInbound("", "+15551234567", "Actually NO", iso(nowTime() + std::chrono::seconds(2)));
  RunResult r = q({"wait", "--contact", "+15551234567", "--timeout", "5", "--interval", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream lines(r.out);
  std::string a, b;
  std::getline(lines, a);
  std::getline(lines, b);
  EXPECT_TRUE(a.ends_with("  +15551234567: YES")) << r.out;
  EXPECT_TRUE(b.ends_with("  +15551234567: Actually NO")) << r.out;

  // The window started at the outbound text, not at the start of the wait.
  Json sent = server_.messages()["messages"];
  std::string outboundAt;
  for (const auto& m : sent)
    if (m["direction"] == "outbound") outboundAt = m["createdAt"];
  Json poll = lastRequest("/api/v1/messages");
  auto created = parseRFC3339(outboundAt);
  ASSERT_TRUE(created.has_value());
  EXPECT_NE(poll["query"].get<std::string>().find("since=" + iso(*created).replace(13, 1, "%3A").replace(18, 1, "%3A")),
            std::string::npos)
      << poll.dump() << " " << outboundAt;

  RunResult j = q({"wait", "--contact", "+15551234567", "--timeout", "5", "--json"});
  Json out = Json::parse(j.out);
  ASSERT_EQ(out["messages"].size(), 2u);
  EXPECT_EQ(out["messages"][0]["text"], "YES");
  EXPECT_EQ(out["timedOut"], false);
}

TEST_F(TextCommands, WaitWindowStartsAtARecentOutboundOnly) {
  // The last outbound text, as the server reports it, 59 or 61 minutes old.
  for (int minutes : {59, 61}) {
    server_.clearFaults();
    SysTime sentAt = nowTime() - std::chrono::minutes(minutes);
    Json page{{"messages", Json::array({Json{{"id", "msg_o"}, {"direction", "outbound"}, {"contact", "+1"},
                                             {"text", "q"}, {"status", "sent"}, {"createdAt", iso(sentAt)}}})}};
    server_.fault({{"path", "/api/v1/messages"}, {"kind", "status"}, {"status", 200}, {"body", page.dump()}});
    server_.clearRequests();
    SysTime before = nowTime();
    RunResult r = q({"wait", "--contact", "+15551234567", "--timeout", "1", "--json"});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    Json first = server_.requests("/api/v1/messages")["requests"][0];
    EXPECT_EQ(first["query"], "contact=%2B15551234567&direction=outbound&limit=1");
    auto since = parseRFC3339(Json::parse(r.out)["since"].get<std::string>());
    ASSERT_TRUE(since.has_value());
    if (minutes == 59) EXPECT_EQ(*since, sentAt);
    else EXPECT_GE(*since, before);
  }
}

TEST_F(TextCommands, WaitKeepsPollingThroughServerTroubleButNotClientErrors) {
  server_.fault({{"path", "/api/v1/messages"}, {"kind", "status"}, {"status", 503}, {"count", 2}});
  RunSpec call;
  call.args = {"wait", "--contact", "+15551234567", "--since", "now", "--timeout", "30", "--interval", "1"};
  call.home = home_.path();
  call.env = {{"QUILLPOST_API_KEY", key_}, {"QUILLPOST_SERVER", server_.url()}};
  scenario::Process p(call);
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(DevServer::waitUntil(
      [&] {
        Json all = server_.requests("/api/v1/messages");
        return all["requests"].size() >= 3;
      },
      std::chrono::seconds(15)));
  server_.injectInbound("", "+15551234567", "here now", iso(nowTime() + std::chrono::seconds(1)));
  RunResult r = p.wait();
  expectNoSecret(r);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("  +15551234567: here now\n")) << r.out;

  server_.clearFaults();
  server_.fault({{"path", "/api/v1/messages"}, {"kind", "status"}, {"status", 403}});
  RunResult forbidden = q({"wait", "--contact", "+1", "--since", "now", "--timeout", "30"});
  EXPECT_EQ(forbidden.exitCode, 1);
  EXPECT_TRUE(forbidden.err.ends_with("error: Forbidden (HTTP 403)\n")) << forbidden.err;
}

TEST_F(TextCommands, WaitEndsSilentlyOnInterrupt) {
  for (int sig : {SIGINT, SIGTERM}) {
    RunSpec call;
    call.args = {"wait", "--contact", "+15551234567", "--since", "now", "--timeout", "60"};
    call.home = home_.path();
    call.env = {{"QUILLPOST_API_KEY", key_}, {"QUILLPOST_SERVER", server_.url()}};
    scenario::Process p(call);
    ASSERT_TRUE(p.waitForOutput([](const std::string&, const std::string& err) { return err.ends_with("...\n"); },
                                std::chrono::seconds(10)));
    auto sentAt = std::chrono::steady_clock::now();
    p.signal(sig);
    RunResult r = p.wait();
    EXPECT_LT(std::chrono::steady_clock::now() - sentAt, std::chrono::seconds(5));
    EXPECT_EQ(r.exitCode, 130);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
    expectNoSecret(r);
  }
}

TEST_F(TextCommands, InterruptCancelsAPollInFlight) {
  // The poll hangs at the server; a quick, silent end shows the request itself was abandoned.
  server_.fault({{"path", "/api/v1/messages"}, {"kind", "delay"}, {"delayMs", 20000}});
  RunSpec call;
  call.args = {"wait", "--contact", "+15551234567", "--since", "now", "--timeout", "60"};
  call.home = home_.path();
  call.env = {{"QUILLPOST_API_KEY", key_}, {"QUILLPOST_SERVER", server_.url()}};
  scenario::Process p(call);
  ASSERT_TRUE(p.waitForOutput([](const std::string&, const std::string& err) { return err.ends_with("...\n"); },
                              std::chrono::seconds(10)));
  auto sentAt = std::chrono::steady_clock::now();
  p.signal(SIGINT);
  RunResult r = p.wait();
  EXPECT_LT(std::chrono::steady_clock::now() - sentAt, std::chrono::seconds(5));
  EXPECT_EQ(r.exitCode, 130);
  EXPECT_EQ(r.out, "");
}

// A slow server cannot stretch the wait: every request inside it is bounded
// by the time left, whether it is the first look for the last outbound text
// or a poll.
TEST_F(TextCommands, WaitEndsNearItsDeadlineAgainstASlowServer) {
  for (bool since : {true, false}) {
    server_.clearFaults();
    server_.fault({{"path", "/api/v1/messages"}, {"kind", "delay"}, {"delayMs", 20000}, {"count", 10}});
    std::vector<std::string> args{"wait", "--contact", "+15551234567", "--timeout", "3"};
    if (since) args.insert(args.end(), {"--since", "now"});
    auto began = std::chrono::steady_clock::now();
    RunResult r = q(args);
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_TRUE(r.err.ends_with("No reply from +15551234567 within 3s.\n")) << r.err;
    EXPECT_LT(took, std::chrono::seconds(7)) << "since=" << since;
  }
  server_.clearFaults();
}

TEST_F(TextCommands, CancelledRequestIsANetErrorCausedByTheCancellation) {
  server_.fault({{"path", "/api/v1/devices"}, {"kind", "delay"}, {"delayMs", 20000}});
  Client c = newClient(server_.url() + "/", "Bearer " + key_);
  StopSource stop;
  JoiningThread canceller([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  auto began = std::chrono::steady_clock::now();
  DeviceList reply;
  auto st = c.doRequest(stop.get_token(), "GET", "/devices", nullptr, reply);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  ASSERT_FALSE(st.has_value());
  // The request had gone out: the server may have acted on it.
  std::string host = "127.0.0.1:" + std::to_string(server_.port());
  EXPECT_EQ(st.error().text(), "no answer from " + host + ": context canceled");
  EXPECT_TRUE(isKind(st.error(), ErrorKind::net));
  EXPECT_TRUE(isKind(st.error(), ErrorKind::noAnswer));
  EXPECT_TRUE(isKind(st.error(), ErrorKind::cancelled));
}

TEST_F(TextCommands, NoConnectionAndNoAnswerAreToldApart) {
  std::string host = "127.0.0.1:" + std::to_string(server_.port());
  server_.fault({{"path", "/api/v1/devices"}, {"kind", "delay"}, {"delayMs", 5000}});
  Client slow = newClient(server_.url(), "Bearer " + key_);
  slow.TimeoutMs = 500;
  DeviceList reply;
  auto timedOut = slow.doRequest(StopToken{}, "GET", "/devices", nullptr, reply);
  ASSERT_FALSE(timedOut.has_value());
  EXPECT_EQ(timedOut.error().text(), "no answer from " + host + " within 1 s");
  EXPECT_TRUE(isKind(timedOut.error(), ErrorKind::noAnswer));
  EXPECT_TRUE(isKind(timedOut.error(), ErrorKind::net));  // callers that retry on net errors still do

  server_.fault({{"path", "/api/v1/devices"}, {"kind", "drop"}});
  auto dropped = newClient(server_.url(), "Bearer " + key_).doRequest(StopToken{}, "GET", "/devices", nullptr, reply);
  ASSERT_FALSE(dropped.has_value());
  EXPECT_TRUE(dropped.error().text().starts_with("no answer from " + host + ": ")) << dropped.error().text();
  EXPECT_TRUE(isKind(dropped.error(), ErrorKind::noAnswer));

  auto refused = newClient("http://127.0.0.1:1", "").doRequest(StopToken{}, "GET", "/devices", nullptr, reply);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().text().starts_with("could not reach http://127.0.0.1:1: ")) << refused.error().text();
  EXPECT_TRUE(isKind(refused.error(), ErrorKind::net));
  EXPECT_FALSE(isKind(refused.error(), ErrorKind::noAnswer));
}

TEST_F(TextCommands, SendRetriesOnceWithTheSameKeyAfterNoAnswer) {
  const std::string mayBeQueued = "the server may have queued it; check with `quillpost messages`\n";
  struct Case {
    const char* name;
    Json fault;
    int code;
    std::string errEnd;
    size_t tries;
  } cases[] = {
      {"one dropped reply", {{"kind", "drop"}, {"apply", true}, {"count", 1}}, 0, "", 2},
      {"two dropped replies", {{"kind", "drop"}, {"apply", true}, {"count", 2}}, 3, mayBeQueued, 2},
      {"first request still running",
       {{"kind", "status"}, {"status", 409}, {"error", {{"code", "idempotency_in_progress"}, {"message", "Running"}}}},
       0,
       "",
       2},
      {"a plain conflict is not retried", {{"kind", "status"}, {"status", 409}}, 1, "error: Conflict (HTTP 409)\n", 1},
  };
  for (auto& c : cases) {
    server_.clearRequests();
    size_t before = server_.messages()["messages"].size();
    Json fault = c.fault;
    fault["path"] = "/api/v1/messages";
    fault["method"] = "POST";
    server_.fault(fault);
    RunResult r = q({"send", "--to", "+15551234567", "--text", "Once only"});
    EXPECT_EQ(r.exitCode, c.code) << c.name << "\n" << r.err;
    EXPECT_TRUE(r.err.ends_with(c.errEnd)) << c.name << "\n" << r.err;
    EXPECT_EQ(server_.requests("/api/v1/messages")["requests"].size(), c.tries) << c.name;
    size_t queued = c.code == 1 ? 0 : 1;
    EXPECT_EQ(server_.messages()["messages"].size() - before, queued) << c.name;  // never twice
  }
}

// A server with a limit of one text a minute: the second send is refused at
// once, and the line says how long until the server takes texts again.
TEST_F(TextCommands, SendOverTheRateLimitSaysWhenToTryAgain) {
  quillpost::testkit::DevServerOptions opts;
  opts.rateTextsPerMinute = 1;
  DevServer limited(opts);
  ASSERT_TRUE(limited.ok()) << limited.error();
  std::string key = limited.createApiKey("Bea");
  RunSpec call;
  call.args = {"send", "--to", "+15551234567", "--text", "One a minute"};
  call.home = home_.path();
  call.env = {{"QUILLPOST_API_KEY", key}, {"QUILLPOST_SERVER", limited.url()}};
  RunResult first = scenario::run(call);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  RunResult second = scenario::run(call);
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.out, "");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      second.err, m, std::regex("error: the server is rate limiting this API key; try again in ([0-9]+) s\n")))
      << second.err;
  int seconds = std::stoi(m[1]);
  EXPECT_GE(seconds, 55);  // the one text of the minute was used just now
  EXPECT_LE(seconds, 60);
  // Refused is refused: no second try, nothing queued.
  EXPECT_EQ(limited.requests("/api/v1/messages")["requests"].size(), 2u);
  EXPECT_EQ(limited.messages()["messages"].size(), 1u);

  // The JSON error object carries the seconds too.
  server_.fault({{"path", "/api/v1/auth/me"},
                 {"kind", "status"},
                 {"status", 429},
                 {"headers", {{"Retry-After", "7"}}},
                 {"error", {{"code", "rate_limited"}, {"message", "Slow down"}}}});
  RunResult who = q({"whoami", "--json"});
  EXPECT_EQ(who.exitCode, 1);
  Json out = Json::parse(who.out, nullptr, false);
  EXPECT_EQ(out["error"], Json::parse(R"({"code":"rate_limited","message":"Slow down","retryAfter":7})")) << who.out;
}

// wait honours Retry-After: it asks no sooner than the server said, whether
// in the first look for the last outbound text or in a poll, and never past
// its own deadline however long the server asks it to wait.
TEST_F(TextCommands, WaitHonoursRetryAfterWithinItsDeadline) {
  struct Case {
    const char* name;
    bool since;  // --since now: no first look
    std::string retryAfter;
    int timeout;
    int exit;
    std::chrono::milliseconds leastGap;  // between the refused request and the next
  } cases[] = {
      {"poll", true, "3", 20, 0, std::chrono::milliseconds(2900)},
      {"first look", false, "2", 20, 0, std::chrono::milliseconds(1900)},
      {"longer than the deadline", true, "3600", 3, 2, std::chrono::milliseconds(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clearFaults();
    server_.clearRequests();
    server_.fault({{"path", "/api/v1/messages"},
                   {"kind", "status"},
                   {"status", 429},
                   {"headers", {{"Retry-After", c.retryAfter}}},
                   {"error", {{"code", "rate_limited"}, {"message", "Slow down"}}}});
    std::string contact = std::string("+1555000000") + std::to_string(&c - cases);
    // The reply is there already; only the rate limit keeps wait from seeing it.
    if (c.exit == 0) server_.injectInbound("", contact, "ok", iso(nowTime() + std::chrono::seconds(2)));
    std::vector<std::string> args{"wait",       "--contact", contact, "--timeout", std::to_string(c.timeout),
                                  "--interval", "1"};
    if (c.since) args.insert(args.end(), {"--since", "now"});
    auto began = std::chrono::steady_clock::now();
    RunResult r = q(args);
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(r.exitCode, c.exit) << r.err;
    EXPECT_LT(took, std::chrono::seconds(c.timeout + 4));
    Json all = server_.requests("/api/v1/messages");
    const Json& list = all["requests"];
    ASSERT_GE(list.size(), 1u);
    EXPECT_EQ(list[0]["status"], 429);
    if (c.exit != 0) {
      EXPECT_EQ(list.size(), 1u);  // the deadline came before the server's time
      continue;
    }
    ASSERT_GE(list.size(), 2u);
    auto refused = parseRFC3339(list[0]["at"].get<std::string>());
    auto next = parseRFC3339(list[1]["at"].get<std::string>());
    ASSERT_TRUE(refused && next);
    EXPECT_GE(*next - *refused, c.leastGap);
    EXPECT_LT(*next - *refused, c.leastGap + std::chrono::seconds(5));
  }
}

TEST_F(TextCommands, SendWithTheSameKeyTwiceQueuesOnce) {
  for (int run = 0; run < 2; ++run) {
    RunResult r = q({"send", "--to", "+15551234567", "--text", "Once only", "--idempotency-key", "order-42"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
  EXPECT_EQ(server_.messages()["messages"].size(), 1u);
  RunResult other = q({"send", "--to", "+15551234567", "--text", "Another text", "--idempotency-key", "order-42"});
  EXPECT_EQ(other.exitCode, 1);
  EXPECT_NE(other.err.find("HTTP 422"), std::string::npos) << other.err;

  RunResult spaced = q({"send", "--to", "+1", "--text", "x", "--idempotency-key", "two words"});
  EXPECT_EQ(spaced.exitCode, 64);
  EXPECT_TRUE(spaced.err.starts_with("error: the idempotency key from --idempotency-key is 1 to 255")) << spaced.err;
  RunSpec call;
  call.args = {"send", "--to", "+1", "--text", "x"};
  call.home = home_.path();
  call.env = {
      {"QUILLPOST_API_KEY", key_}, {"QUILLPOST_SERVER", server_.url()}, {"QUILLPOST_IDEMPOTENCY_KEY", "line\nbreak"}};
  RunResult fromEnv = scenario::run(call);
  EXPECT_EQ(fromEnv.exitCode, 64);
  EXPECT_TRUE(fromEnv.err.starts_with("error: the idempotency key from QUILLPOST_IDEMPOTENCY_KEY")) << fromEnv.err;
  EXPECT_EQ(server_.messages()["messages"].size(), 1u);
}

TEST_F(TextCommands, SendInterruptedOrUnreachableSaysWhatItKnows) {
  server_.fault({{"path", "/api/v1/messages"}, {"kind", "delay"}, {"delayMs", 20000}, {"count", 2}});
  for (bool json : {false, true}) {
    RunSpec call;
    call.args = {"send", "--to", "+15551234567", "--text", "hi"};
    if (json) call.args.push_back("--json");
    call.home = home_.path();
    call.env = {{"QUILLPOST_API_KEY", key_}, {"QUILLPOST_SERVER", server_.url()}};
    scenario::Process p(call);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the request is out, held by the server
    p.signal(SIGINT);
    RunResult r = p.wait();
    EXPECT_EQ(r.exitCode, 130) << r.err;
    // --json changes only what success prints.
    EXPECT_EQ(r.err, "error: interrupted\nthe server may have queued it; check with `quillpost messages`\n");
    EXPECT_EQ(r.out, "");
  }
  // Every one-shot command ends the same way on an interrupt.
  server_.fault({{"path", "/api/v1/devices"}, {"kind", "delay"}, {"delayMs", 20000}});
  RunSpec devices;
  devices.args = {"devices"};
  devices.home = home_.path();
  devices.env = {{"QUILLPOST_API_KEY", key_}, {"QUILLPOST_SERVER", server_.url()}};
  scenario::Process p(devices);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  p.signal(SIGTERM);
  RunResult listed = p.wait();
  EXPECT_EQ(listed.exitCode, 130);
  EXPECT_EQ(listed.err, "error: interrupted\n");
  server_.clearFaults();

  RunSpec down;
  down.args = {"send", "--to", "+15551234567", "--text", "hi", "--server", "http://127.0.0.1:1"};
  down.home = home_.path();
  down.env["QUILLPOST_API_KEY"] = key_;
  RunResult r = scenario::run(down);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("error: could not reach http://127.0.0.1:1: ")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\nNo connection was made, so nothing was sent; it is safe to try again.\n")) << r.err;
}

TEST_F(TextCommands, SendReplyThatDoesNotSayWhatWasQueuedIsAnError) {
  for (const char* body : {" \n", "{}", R"({"batchId":"bat_1","messages":[]})"}) {
    for (bool json : {false, true}) {
      server_.clearFaults();
      server_.fault({{"path", "/api/v1/messages"}, {"kind", "status"}, {"status", 200}, {"body", body}});
      std::vector<std::string> args{"send", "--to", "+15551234567", "--text", "hi"};
      if (json) args.push_back("--json");
      RunResult r = q(args);
      EXPECT_EQ(r.exitCode, 1) << body;
      std::string sentence =
          "the server at " + server_.url() + " did not say which texts it queued; check with `quillpost messages`";
      EXPECT_EQ(r.err, "error: " + sentence + "\n") << body;
      EXPECT_EQ(r.out, "");
    }
  }
}

// One HTTP exchange on a socket of our own, to see the request exactly as sent.
class OneShotServer {
 public:
  // A whole raw HTTP answer, status line and headers included.
  struct Raw {
    std::string answer;
  };
  explicit OneShotServer(std::string reply)
      : OneShotServer(Raw{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(reply.size()) + "\r\n\r\n" + reply}) {}
  explicit OneShotServer(Raw raw) : answer_(std::move(raw.answer)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 1);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneShotServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }
  // Stops listening at once; what came before that, if anything.
  std::string stopAndTake() {
    shutdown(fd_, SHUT_RDWR);
    return request();
  }

 private:
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return;
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    while (request_.find("\r\n\r\n") == std::string::npos) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 10000) <= 0) break;
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      request_.append(buf, static_cast<size_t>(n));
    }
    [[maybe_unused]] auto w = write(c, answer_.data(), answer_.size());
    close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::string answer_;
  std::string request_;
  std::thread thread_;
};

// The User-Agent names the system the tool runs on; a simulated Mac is a Mac.
TEST(ClientWire, RequestLineAndHeaders) {
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  struct Case {
    std::string systemRoot;
    std::string os;
  } cases[] = {
      {"", unameOS(u.sysname, u.release)},
      {"/nonexistent-root", "macOS"},
  };
  for (const auto& c : cases) {
    scenario::TempDir home;
    OneShotServer srv(R"({"devices":[]})");
    RunSpec call;
    call.args = {"devices", "--server", srv.url() + "//"};
    call.home = home.path();
    call.env["QUILLPOST_API_KEY"] = "qp_wire_key";
    if (!c.systemRoot.empty()) call.env["QUILLPOST_SYSTEM_ROOT"] = c.systemRoot;
    RunResult r = scenario::run(call);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string req = srv.request();
    EXPECT_TRUE(req.starts_with("GET /api/v1/devices HTTP/1.1\r\n")) << req;
#if defined(__x86_64__)
    EXPECT_NE(req.find("\r\nUser-Agent: quillpost/" QP_PROJECT_VERSION " (" + c.os + "; amd64)\r\n"), std::string::npos)
        << req;
#endif
    EXPECT_NE(req.find("\r\nAccept: application/json\r\n"), std::string::npos) << req;
    EXPECT_NE(req.find("\r\nAuthorization: Bearer qp_wire_key\r\n"), std::string::npos) << req;
    EXPECT_EQ(req.find("Content-Type"), std::string::npos) << req;
  }
}

// A redirect to another origin never gets send's body (the text and its
// recipients): the answer names the target, and nothing reaches it.
TEST(ClientWire, RedirectToAnotherOriginIsNotFollowedWithTheBody) {
  scenario::TempDir home;
  OneShotServer elsewhere(R"({"messages":[]})");
  std::string target = elsewhere.url() + "/api/v1/messages";
  OneShotServer first(OneShotServer::Raw{"HTTP/1.1 307 Temporary Redirect\r\nLocation: " + target +
                                         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"});
  RunSpec call;
  call.args = {"send", "--to", "+15551234567", "--text", "the secret plan", "--server", first.url()};
  call.home = home.path();
  call.env["QUILLPOST_API_KEY"] = "qp_wire_key";
  RunResult r = scenario::run(call);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "error: the server at " + first.url() + " redirected to " + target + "; not following it\n");
  EXPECT_TRUE(first.request().starts_with("POST /api/v1/messages HTTP/1.1\r\n"));
  EXPECT_EQ(elsewhere.stopAndTake(), "");
}

// A read may follow a redirect to another origin, but the API key stays with
// the server it was made for.
TEST(ClientWire, RedirectedReadLeavesTheKeyBehind) {
  scenario::TempDir home;
  OneShotServer elsewhere(R"({"devices":[]})");
  OneShotServer first(OneShotServer::Raw{"HTTP/1.1 302 Found\r\nLocation: " + elsewhere.url() +
                                         "/v2/devices\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"});
  RunSpec call;
  call.args = {"devices", "--server", first.url()};
  call.home = home.path();
  call.env["QUILLPOST_API_KEY"] = "qp_wire_key";
  RunResult r = scenario::run(call);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(first.request().find("\r\nAuthorization: Bearer qp_wire_key\r\n"), std::string::npos);
  std::string followed = elsewhere.request();
  EXPECT_TRUE(followed.starts_with("GET /v2/devices HTTP/1.1\r\n")) << followed;
  EXPECT_EQ(followed.find("qp_wire_key"), std::string::npos) << followed;
}

// Header injection: a key with a line break is refused before any request,
// naming where the key came from.
TEST_F(TextCommands, KeyWithALineBreakNeverGoesIntoAHeader) {
  RunSpec call;
  call.args = {"devices"};
  call.home = home_.path();
  call.env = {{"QUILLPOST_SERVER", server_.url()}, {"QUILLPOST_API_KEY", key_ + "\r\nX-Injected: 1"}};
  server_.clearRequests();
  RunResult fromEnv = scenario::run(call);
  EXPECT_EQ(fromEnv.exitCode, 78);
  EXPECT_EQ(fromEnv.err,
            "error: the API key from QUILLPOST_API_KEY has a space or line break. Copy the whole key from the "
            "dashboard (API keys).\n");
  expectNoSecret(fromEnv);

  std::string dir = scenario::defaultConfigDir(home_.path());
  std::filesystem::create_directories(dir);
  { std::ofstream(dir + "/config.json") << Json{{"server", server_.url()}, {"apiKey", "qpk_one two"}}.dump(); }
  call.env.erase("QUILLPOST_API_KEY");
  RunResult fromFile = scenario::run(call);
  EXPECT_EQ(fromFile.exitCode, 78);
  EXPECT_EQ(fromFile.err,
            "error: the API key from config.json has a space or line break. Copy the whole key from the dashboard "
            "(API keys).\n");
  EXPECT_EQ(server_.requests("/api/v1/devices")["requests"].size(), 0u);
}

// A reply a million levels deep is just not our JSON: no crash, in either output form.
TEST_F(TextCommands, DeeplyNestedReplyIsNotQuillpostJson) {
  // Inside a device, where a reader that copies or walks the record would recurse.
  std::string deep = R"({"devices":[{"id":"dev_1","name":"Mac","extra":)" + std::string(1'000'000, '[') +
                     std::string(1'000'000, ']') + "}]}";
  for (std::vector<std::string> args : {std::vector<std::string>{"devices"}, {"devices", "--json"}}) {
    server_.clearFaults();
    server_.fault({{"path", "/api/v1/devices"}, {"kind", "garbage"}, {"body", deep}});
    ASSERT_EQ(server_.lastStatus(), 200);
    RunResult r = q(args);
    EXPECT_EQ(r.exitCode, 1) << args.size();
    EXPECT_EQ(r.err, "error: the server at " + server_.url() +
                         " did not answer with Quillpost JSON (is the address right?)\n");
    EXPECT_EQ(r.out, "");
  }
  server_.clearFaults();
}

// Server addresses as people type them: a URL without a host, a bad
// QUILLPOST_SERVER, and a plain-http local server typed without a scheme.
TEST_F(TextCommands, ServerAddressMistakesSayWhatToDo) {
  RunResult noHost = q({"login", "--server", "http:///x", "qpk_whatever"}, "", false);
  EXPECT_EQ(noHost.exitCode, 1);
  EXPECT_TRUE(noHost.err.starts_with("error: \"http:///x\" is not a server address. Use something like "))
      << noHost.err;

  RunSpec call;
  call.args = {"devices"};
  call.home = home_.path();
  call.env = {{"QUILLPOST_SERVER", "http:///x"}, {"QUILLPOST_API_KEY", key_}};
  RunResult badEnv = scenario::run(call);
  EXPECT_EQ(badEnv.exitCode, 1);
  EXPECT_TRUE(badEnv.err.starts_with("error: QUILLPOST_SERVER: \"http:///x\" is not a server address.")) << badEnv.err;

  std::string local = "localhost:" + std::to_string(server_.port());
  RunResult tls = q({"devices", "--server", local});
  EXPECT_EQ(tls.exitCode, 1);
  EXPECT_NE(tls.err.find("https://" + local), std::string::npos) << tls.err;
  EXPECT_TRUE(tls.err.ends_with("; use http://" + local + " for a server on this computer\n")) << tls.err;
}

TEST_F(TextCommands, StreamLinesReadsTheWakeStreamUntilStopped) {
  auto paired = scenario::pairRelayDevice(server_, "Stream Mac relay");
  ASSERT_TRUE(paired) << paired.error();
  ASSERT_FALSE(paired->Wake.URL.empty());
  std::string url = paired->Wake.URL;
  while (url.ends_with("/")) url.pop_back();

  std::mutex mu;
  std::vector<std::string> events;
  StopSource stop;
  Error ended;
  std::thread reader([&] {
    ended = streamLines(stop.get_token(), url + "/json", {}, [&](std::string_view line) {
      auto j = parseJson(line);
      std::lock_guard lock(mu);
      events.push_back(j ? jsonString(*j, "event") : "?");
    });
  });
  auto seen = [&](const std::string& e) {
    std::lock_guard lock(mu);
    return std::find(events.begin(), events.end(), e) != events.end();
  };
  EXPECT_TRUE(DevServer::waitUntil([&] { return seen("open"); }, std::chrono::seconds(10)));
  Json streams = server_.devices();
  std::string topic = streams["devices"][0]["topic"];
  server_.publishWake(topic);
  EXPECT_TRUE(DevServer::waitUntil([&] { return seen("message"); }, std::chrono::seconds(10)));
  stop.request_stop();
  reader.join();
  EXPECT_EQ(ended.text(), "EOF");

  Error missing = streamLines(StopToken{}, server_.url() + "/api/v1/nothing-here", {}, [](std::string_view) {});
  EXPECT_EQ(missing.text(), "HTTP 404");
  Error refused = streamLines(StopToken{}, "http://127.0.0.1:1/x/json", {}, [](std::string_view) {});
  EXPECT_EQ(refused.text().find("127.0.0.1:1/x"), std::string::npos) << refused.text();
}

}  // namespace
}  // namespace qp
