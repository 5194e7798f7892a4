/*
 * Checks how the relay tool's JSON becomes records and how its exit status and output together
 * become a record or an error. Bytes and exit codes are passed in directly, so no process runs.
 * Missing optional keys take defaults and a value of the wrong type usually rejects the whole
 * document; the tests mark the few fields that are more forgiving. decodeToolOutput sits above the
 * record decoders and handles failure objects, exit status and empty output.
 */
#include "relay_records.h"

#include <gtest/gtest.h>

#include "relay_cli.h"

using namespace quillpost;

TEST(RelayStatusDecoding, MinimalObjectTakesTheDefaults) {
  auto s = decodeRelayStatus(R"({"paired":false})");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, RelayStatus{});
  // The default is true, so a document that leaves the key out does not read as sending switched
  // off.
  EXPECT_TRUE(s->sendingEnabled);
  EXPECT_FALSE(s->server);
}

TEST(RelayStatusDecoding, FullObject) {
  auto s = decodeRelayStatus(R"({"paired":true,"server":"https://x.test","device":{"id":"d1","name":"Mac"},)"
                             R"("lastSyncAt":"2024-05-01T10:00:00.123Z","today":{"sent":3,"failed":1,"received":2},)"
                             R"("sendingEnabled":false,"updateRequired":true,"updateUrl":"https://u","running":true})");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->paired);
  EXPECT_EQ(s->server, QStringLiteral("https://x.test"));
  EXPECT_EQ(s->device, (RelayDevice{"d1", "Mac"}));
  ASSERT_TRUE(s->lastSyncAt);
  // The remainder keeps only the milliseconds, which shows that the fraction .123 survives
  // parsing.
  EXPECT_EQ(s->lastSyncAt->toMSecsSinceEpoch() % 1000, 123);
  // The members are in the order sent, failed, received, as in the JSON above.
  EXPECT_EQ(s->today, (RelayToday{3, 1, 2}));
  EXPECT_FALSE(s->sendingEnabled);
  EXPECT_TRUE(s->updateRequired);
  EXPECT_EQ(s->updateUrl, QStringLiteral("https://u"));
  EXPECT_TRUE(s->running);
}

TEST(RelayStatusDecoding, LastSyncAtIsLenientEverythingElseStrict) {
  // An unreadable time, whether text or the number 17, only leaves the time out. Elsewhere nothing
  // is converted: 1.5 is not rounded, "1" is not read as a number, and a device without a name
  // rejects the document around it.
  struct Case {
    const char* json;
    bool decodes;
    bool hasTime;
  } cases[] = {
      {R"({"lastSyncAt":"2024-05-01T10:00:00Z"})", true, true},
      {R"({"lastSyncAt":"2024-05-01T10:00:00.5+02:00"})", true, true},
      {R"({"lastSyncAt":"yesterday","paired":true})", true, false},
      {R"({"lastSyncAt":17})", true, false},
      {R"({"paired":"yes"})", false, false},
      {R"({"today":{"sent":1.5}})", false, false},
      {R"({"today":{"sent":"1"}})", false, false},
      {R"({"device":{"id":"d1"}})", false, false},
      {R"({"server":5})", false, false},
      {R"([1,2])", false, false},
      {"", false, false},
      {"not json", false, false},
  };
  for (const Case& c : cases) {
    auto s = decodeRelayStatus(c.json);
    EXPECT_EQ(s.has_value(), c.decodes) << c.json;
    if (s) {
      EXPECT_EQ(s->lastSyncAt.has_value(), c.hasTime) << c.json;
    }
  }
  // The bad time must not take the other fields down with it.
  auto s = decodeRelayStatus(R"({"lastSyncAt":"yesterday","paired":true})");
  EXPECT_TRUE(s->paired);
}

// A missing id is taken from the name in lower case, so "Full Disk Access" gives "full disk
// access", and with no name either it is "check". The title prefers its own key, then the name,
// then "check". The unfamiliar status "bad" becomes info.
TEST(DoctorDecoding, CheckFallbacks) {
  auto r = decodeDoctorReport(R"({"checks":[{"name":"Full Disk Access","status":"bad"},{"status":"fail"},)"
                              R"({"id":"chatdb","name":"X","title":"T","status":"ok","detail":"d","fix":"f"}]})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->checks.size(), 3);
  const DoctorCheck& a = r->checks[0];
  EXPECT_EQ(a.id, QStringLiteral("full disk access"));
  EXPECT_EQ(a.title, QStringLiteral("Full Disk Access"));
  EXPECT_EQ(a.status, DoctorCheck::Status::info);
  EXPECT_EQ(a.detail, QString());
  EXPECT_FALSE(a.fix);
  EXPECT_EQ(r->checks[1].id, QStringLiteral("check"));
  EXPECT_EQ(r->checks[1].title, QStringLiteral("check"));
  EXPECT_EQ(r->checks[2].title, QStringLiteral("T"));
  EXPECT_EQ(r->checks[2].fix, QStringLiteral("f"));
  // With no "problems" key the fail checks are counted. Of bad, fail and ok only the second
  // counts, which gives 1.
  EXPECT_EQ(r->problems, 1) << "counted from the fail checks";
  EXPECT_EQ(r->check("chatdb")->status, DoctorCheck::Status::ok);
  EXPECT_FALSE(r->check("nope"));
}

TEST(DoctorDecoding, ProblemsAsGivenAndTypeErrors) {
  auto r = decodeDoctorReport(R"({"checks":[{"id":"a","status":"fail"}],"problems":5})");
  ASSERT_TRUE(r);
  // A given number wins over the count, which would be 1 here.
  EXPECT_EQ(r->problems, 5);
  EXPECT_TRUE(decodeDoctorReport(R"({"checks":[{"id":"a","status":7}]})")) << "status never rejects";
  EXPECT_FALSE(decodeDoctorReport(R"({"checks":[{"id":3}]})"));
  EXPECT_FALSE(decodeDoctorReport(R"({"checks":[{"id":"a","fix":false}]})"));
  EXPECT_FALSE(decodeDoctorReport(R"({"checks":{}})"));
  EXPECT_EQ(decodeDoctorReport("{}")->checks.size(), 0);
}

TEST(ToolOutputDecoding, ExitStatusAndOutputTable) {
  using K = RelayError::Kind;
  // Empty output is unreadable after exit 0 but a failure after exit 3, with the number in the
  // message. A failure object counts as a failure even with exit 0. With allowFailure the output
  // alone decides: after exit 64 a device still decodes, and garbage is unreadable instead of
  // failed.
  struct Case {
    QByteArray out;
    int status;
    bool allowFailure;
    std::optional<K> error;  // none: decodes
    QString message;
    std::optional<QString> code;
  } cases[] = {
      {R"({"device":{"id":"d","name":"n"}})", 0, false, std::nullopt, {}, {}},
      {"", 0, false, K::unreadable, {}, {}},
      {"", 3, false, K::failed, "The relay stopped with an error (3).", std::nullopt},
      {R"({"ok":false,"error":{"message":"x"}})", 0, false, K::failed, "x", std::nullopt},
      {R"({"ok":false,"error":{"code":"invalid_code","message":"bad code"}})", 1, false, K::failed, "bad code",
       QStringLiteral("invalid_code")},
      {"garbage", 1, false, K::failed, "The relay stopped with an error (1).", std::nullopt},
      {R"({"device":{"id":"d","name":"n"}})", 64, true, std::nullopt, {}, {}},
      {"garbage", 64, true, K::unreadable, {}, {}},
  };
  for (const Case& c : cases) {
    auto r = decodeToolOutput<RelayDevice>(ToolOutput{c.out, c.status}, c.allowFailure, decodePairResult);
    if (!c.error) {
      EXPECT_TRUE(r) << c.out.constData();
      // A successful result holds no error to read, so the case ends here.
      continue;
    }
    ASSERT_FALSE(r) << c.out.constData();
    EXPECT_EQ(r.error().kind, *c.error) << c.out.constData();
    if (*c.error == K::failed) {
      EXPECT_EQ(r.error().description(), c.message);
      EXPECT_EQ(r.error().code, c.code);
    }
  }
}

TEST(ToolOutputDecoding, AFailureObjectIsNotAnEmptyRecord) {
  // Every key of the doctor report is optional; the failure object must
  // still read as a failure, not as a report without checks.
  auto r = decodeToolOutput<DoctorReport>(ToolOutput{R"({"ok":false,"error":{"code":"usage","message":"m"}})", 64},
                                          true, decodeDoctorReport);
  // The failure object is looked at before the record decoder, and allowFailure does not switch
  // that off.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, QStringLiteral("m"));
}

TEST(ToolOutputDecoding, UnpairAcceptsAnyDocument) {
  // Wraps the yes-or-no answer in an optional, the shape decodeToolOutput works with; for void the
  // value inside is not used.
  auto decode = [](const QByteArray& b) { return decodeUnpairResult(b) ? std::optional<bool>(true) : std::nullopt; };
  for (QByteArray out :
       {QByteArray(R"({"ok":true})"), QByteArray("{}"), QByteArray("[1]"), QByteArray("true"), QByteArray("\"x\"")})
    EXPECT_TRUE((decodeToolOutput<void>(ToolOutput{out, 0}, false, decode))) << out.constData();
  // Empty output is no document at all, so it is refused even here.
  EXPECT_FALSE((decodeToolOutput<void>(ToolOutput{"", 0}, false, decode)));
}

TEST(ToolOutputDecoding, UnreadablePayloadIsCutAt200BytesLeniently) {
  QByteArray out(199, 'a');
  out += "\xC3\xA9 and more text after the cut";  // é straddles byte 200
  auto r = decodeToolOutput<RelayStatus>(ToolOutput{out, 0}, false, decodeRelayStatus);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RelayError::Kind::unreadable);
  // The 199 letters put the first byte of é at place 200, so the cut leaves half a character. That
  // lone byte becomes the replacement character U+FFFD, three bytes in UTF-8, and the payload ends
  // up 202 bytes long.
  EXPECT_EQ(r.error().payload, QByteArray(199, 'a') + "\xEF\xBF\xBD");
  EXPECT_EQ(r.error().description(), QStringLiteral("The relay answered in a way this version doesn't understand. "
                                                    "Update Quillpost."));
  auto empty = decodeToolOutput<RelayStatus>(ToolOutput{"", 0}, false, decodeRelayStatus);
  EXPECT_TRUE(empty.error().payload.isEmpty());
}

TEST(JsonReading, InvalidUtf8IsReplacedNotRejected) {
  // The byte FF cannot occur in UTF-8. It turns into U+FFFD inside the server text, and the
  // document still decodes.
  auto s = decodeRelayStatus("{\"paired\":true,\"server\":\"h\xFFx\"}");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s->server, QString::fromUtf8("h\xEF\xBF\xBDx"));
}
