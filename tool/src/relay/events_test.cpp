#include "relay/events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "relay/logger.h"

namespace qp {
namespace {

SysTime fixed() { return *parseRFC3339("2026-03-10T12:00:00.123Z"); }

TEST(EventSink, LineLayout) {
  std::ostringstream out;
  EventSink sink(out, fixed);
  sink.emit("resumed");
  sink.emit("synced", Json{{"results", 2}, {"jobs", 0}, {"received", 1}});
  sink.emit("received", Json{{"at", "2026-01-01T00:00:00.000Z"}});
  sink.emit("started", Json{{"version", "1.0.0"},
                            {"service", "sms"},
                            {"dryRun", false},
                            {"device", Json{{"name", "Mac <&> relay"}, {"id", "dev_1"}}}});
  sink.emit("failed", Json{{"id", "j"}, {"error", "X"}, {"event", "ignored"}, {"at", ""}});
  sink.emit("error", Json{{"code", "x"}, {"message", std::string("bad \xff utf8")}});
  EXPECT_EQ(out.str(),
            "{\"event\":\"resumed\",\"at\":\"2026-03-10T12:00:00.123Z\"}\n"
            "{\"event\":\"synced\",\"at\":\"2026-03-10T12:00:00.123Z\",\"jobs\":0,\"received\":1,\"results\":2}\n"
            "{\"event\":\"received\",\"at\":\"2026-01-01T00:00:00.000Z\"}\n"
            "{\"event\":\"started\",\"at\":\"2026-03-10T12:00:00.123Z\",\"device\":{\"id\":\"dev_1\",\"name\":\"Mac "
            "<&> relay\"},\"dryRun\":false,\"service\":\"sms\",\"version\":\"1.0.0\"}\n"
            "{\"event\":\"failed\",\"at\":\"2026-03-10T12:00:00.123Z\",\"error\":\"X\",\"id\":\"j\"}\n"
            "{\"event\":\"error\",\"at\":\"2026-03-10T12:00:00.123Z\",\"code\":\"x\",\"message\":\"bad \xEF\xBF\xBD "
            "utf8\"}\n");
}

TEST(EventError, Mapping) {
  struct Case {
    std::string text, code, message;
  } cases[] = {
      {"SMS: SMS_UNAVAILABLE: no SMS | iMessage: IMESSAGE_UNAVAILABLE: Sign in.", "IMESSAGE_UNAVAILABLE", "Sign in."},
      {"APPLESCRIPT_ERROR_-2741: syntax", "APPLESCRIPT_ERROR_-2741", ""},
      {"MESSAGES_TIMEOUT: Messages did not answer in time.", "MESSAGES_TIMEOUT", "Messages did not answer in time."},
      {"exit status 1", "SEND_FAILED", ""},
      {"BAD CODE: x", "SEND_FAILED", ""},
      {"", "SEND_FAILED", ""},
      {"SMS: MESSAGES_ERROR_22: Your Mac couldn't", "MESSAGES_ERROR_22", "Your Mac couldn't"},
      {"RELAY_INTERRUPTED", "RELAY_INTERRUPTED", ""},
  };
  for (const auto& c : cases) {
    auto got = eventError(c.text);
    EXPECT_EQ(got.code, c.code) << c.text;
    EXPECT_EQ(got.message, c.message) << c.text;
  }
}

TEST(MaskAddr, Rules) {
  EXPECT_EQ(maskAddr("+15555550100"), "+1555***0100");
  EXPECT_EQ(maskAddr("1234567"), "123***4567");
  EXPECT_EQ(maskAddr("12345"), "12345");
  EXPECT_EQ(maskAddr("ada@example.com"), "a***@example.com");
  EXPECT_EQ(maskAddr("@handle12"), "@hand***le12");
}

TEST(Logger, LineFormat) {
  std::ostringstream out;
  Logger log(out);
  log.write("job x sent");
  EXPECT_TRUE(std::regex_match(out.str(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d job x sent\n)"))) << out.str();
}

// Server-controlled text (an error message, a job id) can neither forge a log
// line nor flood the log: controls are escaped and a line stops at 1,024 bytes
// on a character boundary.
TEST(Logger, EscapesControlsAndCapsEveryLine) {
  const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )";
  std::string huge = "sync failed: ";
  for (int i = 0; i < 2000; ++i) huge += "\xE2\x82\xAC";  // 3-byte characters
  struct Case {
    std::string message;
    std::string wantPattern;  // after the time stamp
  } cases[] = {
      {"sync failed: bad\n2026-01-01 00:00:00 job x sent", R"(sync failed: bad\\n2026-01-01 00:00:00 job x sent)"},
      {"job \x1b]0;pwned\x07 sent", R"(job \\x1b\]0;pwned\\x07 sent)"},
      {huge, "sync failed: (\xE2\x82\xAC)+\xE2\x80\xA6"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    Logger log(out);
    log.write(c.message);
    std::string line = out.str();
    EXPECT_TRUE(std::regex_match(line, std::regex(stamp + c.wantPattern + "\n"))) << line.substr(0, 200);
    EXPECT_LE(line.size(), kMaxLogLineBytes);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  }
}

TEST(EventSink, EscapesControlsInTexts) {
  std::ostringstream out;
  EventSink sink(out, fixed);
  sink.emit("error", Json{{"code", "sync_failed"}, {"message", "x\r\n{\"event\":\"unpaired\"}\x1b[2J"}});
  EXPECT_EQ(out.str(),
            "{\"event\":\"error\",\"at\":\"2026-03-10T12:00:00.123Z\",\"code\":\"sync_failed\",\"message\":"
            "\"x\\\\r\\\\n{\\\"event\\\":\\\"unpaired\\\"}\\\\x1b[2J\"}\n");
}

TEST(MustJSON, SortsKeysAndFallsBack) {
  EXPECT_EQ(mustJSON(Json{{"b", 1}, {"a", Json{{"d", true}, {"c", nullptr}}}}), R"({"a":{"c":null,"d":true},"b":1})");
  EXPECT_EQ(mustJSON(Json("<&>")), "\"<&>\"");
}

}  // namespace
}  // namespace qp
