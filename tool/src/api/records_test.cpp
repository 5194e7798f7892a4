/*
 * Pins down the JSON that the API records read and write. Most tests read wire text into a record
 * with fromJson(), or fill one by hand, then compare dumpCompact(toJson()) with the expected
 * bytes, so a change in key order or in which empty members are left out fails here. Others look
 * at the fields, to show which malformed members are refused, passed over or set apart. The rest
 * cover HTTP error bodies, base URLs and query escaping.
 */
#include "api/records.h"

#include <gtest/gtest.h>

#include "api/client.h"
#include "api/query.h"

namespace qp {
namespace {

// The parse result is dereferenced unchecked, so pass only text that is valid JSON.
// SyncResponseSetsBadJobsApart calls parseJson() itself, to be able to print the error.
Json parsed(const char* text) { return *parseJson(text); }

// An empty string and an attempt of 0 count as not set, so the first output has no deviceName,
// attempt or sentAt. In the second they take fixed places around createdAt.
TEST(Records, MessageKeepsWireOrderAndDropsEmptyOptionals) {
  Message m;
  m.ID = "msg_1";
  m.Direction = "outbound";
  m.Contact = "+15551234567";
  m.Text = "hi";
  m.Status = "queued";
  m.CreatedAt = "2026-01-02T03:04:05.000Z";
  EXPECT_EQ(dumpCompact(toJson(m)),
            R"({"id":"msg_1","direction":"outbound","contact":"+15551234567","text":"hi","status":"queued",)"
            R"("createdAt":"2026-01-02T03:04:05.000Z"})");
  m.Attempt = 2;
  m.DeviceName = "Phone";
  m.SentAt = "x";
  EXPECT_EQ(dumpCompact(toJson(m)),
            R"({"id":"msg_1","direction":"outbound","contact":"+15551234567","text":"hi","status":"queued",)"
            R"("deviceName":"Phone","attempt":2,"createdAt":"2026-01-02T03:04:05.000Z","sentAt":"x"})");
}

TEST(Records, ResultWithoutErrorAndTimeHasIdAndStatusOnly) {
  JobResult r{"msg_1", JobStatus::sent, "", ""};
  EXPECT_EQ(dumpCompact(toJson(r)), R"({"id":"msg_1","status":"sent"})");
}

// Results and Received are optional lists: one never set is written as null, one set but empty as
// []. The want count is written even when it is 0, whereas status appears only once it is set.
TEST(Records, SyncRequestTellsNullListsFromEmptyOnes) {
  SyncRequest loop;
  loop.Want = 5;
  EXPECT_EQ(dumpCompact(toJson(loop)), R"({"results":null,"received":null,"want":5})");
  SyncRequest probe;
  probe.Results.emplace();
  probe.Received.emplace();
  probe.Status = Json{{"phase", "idle"}};
  EXPECT_EQ(dumpCompact(toJson(probe)), R"({"status":{"phase":"idle"},"results":[],"received":[],"want":0})");
}

TEST(Records, SendRequestMembersAscending) {
  SendRequest s{{"+1", "+2"}, "Hello", "", ""};
  EXPECT_EQ(dumpCompact(toJson(s)), R"({"text":"Hello","to":["+1","+2"]})");
  s.DeviceID = "dev_1";
  s.ScheduledAt = "2026-10-28T09:00:00.000Z";
  EXPECT_EQ(dumpCompact(toJson(s)),
            R"({"deviceId":"dev_1","scheduledAt":"2026-10-28T09:00:00.000Z","text":"Hello","to":["+1","+2"]})");
}

// The test never sets the capabilities, so the three flags in the output are the record's
// defaults. The model and os members, not set either, are left out.
TEST(Records, PairRequestCapabilitiesInOrder) {
  PairRequest p;
  p.Code = "ABC123";
  p.Platform = "mac";
  p.Mode = "relay";
  p.Name = "Mac relay";
  p.AppVersion = "1.0.0";
  EXPECT_EQ(dumpCompact(toJson(p)),
            R"({"code":"ABC123","platform":"mac","mode":"relay","name":"Mac relay","appVersion":"1.0.0",)"
            R"("capabilities":{"deliveryReports":false,"receive":true,"send":true}})");
}

// Unknown members, here extra and more, are dropped on reading. Writing puts in what the input
// lacked: direction, contact and status as empty strings, and the cursor as null. A null message
// list comes back as [].
TEST(Records, ListReplyReencodesWithoutUnknownMembersAndNullCursor) {
  MessageList list;
  ASSERT_TRUE(
      fromJson(parsed(R"({"messages":[{"id":"msg_1","extra":1,"text":"a","createdAt":"t"}],"more":true})"), list));
  EXPECT_EQ(dumpCompact(toJson(list)),
            R"({"messages":[{"id":"msg_1","direction":"","contact":"","text":"a","status":"","createdAt":"t"}],)"
            R"("nextCursor":null})");
  MessageList withCursor;
  ASSERT_TRUE(fromJson(parsed(R"({"messages":null,"nextCursor":"c1"})"), withCursor));
  EXPECT_EQ(dumpCompact(toJson(withCursor)), R"({"messages":[],"nextCursor":"c1"})");
}

// Sorting reaches into nested objects: z before a becomes a before z, and inside a the keys y and
// b swap as well. The second device shows that an empty status object is treated like a missing
// one.
TEST(Records, DeviceStatusObjectKeysSortedAndOmittedWhenEmpty) {
  DeviceList list;
  ASSERT_TRUE(fromJson(
      parsed(R"({"devices":[{"id":"d1","status":{"z":1,"a":{"y":2,"b":3}},"enabled":true},{"id":"d2","status":{}}]})"),
      list));
  ASSERT_EQ(list.Devices.size(), 2u);
  Json first = toJson(list.Devices[0]);
  EXPECT_EQ(dumpCompact(first["status"]), R"({"a":{"b":3,"y":2},"z":1})");
  EXPECT_FALSE(toJson(list.Devices[1]).contains("status"));
  EXPECT_FALSE(first.contains("lastSeenAt"));
}

// Only success or failure is checked, not the values read. Null passes for a member and for the
// whole document, while text in place of a number, or a non-object in place of a record, fails the
// read.
TEST(Records, ReadingRejectsWrongTypesButNotNulls) {
  struct Case {
    const char* json;
    bool ok;
  } cases[] = {
      {R"({"message":{"id":"msg_1","attempt":3}})", true},
      {R"({"message":{"id":null,"attempt":null}})", true},
      {R"(null)", true},
      {R"({"message":{"id":5}})", false},
      {R"({"message":{"attempt":1.5}})", true},  // a number but no integer: read as absent
      {R"({"message":{"attempt":1e30}})", true},
      {R"({"message":{"attempt":"3"}})", false},
      {R"({"message":"text"})", false},
      {R"([1,2])", false},
      {R"("hello")", false},
  };
  for (const auto& c : cases) {
    OneMessage m;
    EXPECT_EQ(fromJson(parsed(c.json), m).has_value(), c.ok) << c.json;
  }
}

// One job that cannot be read leaves the rest of the reply usable: it is set
// apart with its id when the id can be read and with the reason, which names
// the member but none of the job's content.
TEST(Records, SyncResponseSetsBadJobsApart) {
  const char* text = R"({"jobs":[{"id":"j1","to":"+1","text":"fine"},)"
                     R"({"id":"j2","to":42,"text":"secret body"},)"
                     R"({"id":"j3","to":"+1","text":"lone \ud800 surrogate","attempt":2.5},)"
                     R"({"to":"+1","text":"no id"},)"
                     R"({"id":7,"to":"+1"},)"
                     R"("just text",)"
                     R"({"id":"j4","to":"+1","text":"x","attempt":"two"}],)"
                     R"("config":{"pollSeconds":30},"updateRequired":true})";
  auto j = parseJson(text);
  ASSERT_TRUE(j) << j.error().text();
  SyncResponse r;
  ASSERT_TRUE(fromJson(*j, r));
  ASSERT_EQ(r.Jobs.size(), 2u);
  EXPECT_EQ(r.Jobs[0].ID, "j1");
  EXPECT_EQ(r.Jobs[1].ID, "j3");
  // The three bytes are U+FFFD in UTF-8, the replacement character, which takes the place of the
  // lone surrogate so that the job stays readable.
  EXPECT_EQ(r.Jobs[1].Text, "lone \xEF\xBF\xBD surrogate");
  // An attempt of 2.5 is a number but not a whole one, so it reads as absent and leaves 0; the
  // text "two" in j4 has the wrong type and sets that job apart.
  EXPECT_EQ(r.Jobs[1].Attempt, 0);
  // Listed in the order of the reply, since BadJobs is compared by index. j2 and j4 keep their ids
  // because only another member was wrong.
  struct Want {
    const char* id;
    const char* reason;
  } want[] = {
      {"j2", R"("to" is not text)"},
      {"", "it has no id"},
      {"", R"("id" is not text)"},
      {"", "it is not a JSON object"},
      {"j4", R"("attempt" is not a number)"},
  };
  ASSERT_EQ(r.BadJobs.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(r.BadJobs[i].ID, want[i].id) << i;
    EXPECT_EQ(r.BadJobs[i].Reason, want[i].reason) << i;
  }
  EXPECT_EQ(r.Config.PollSeconds, 30);
  EXPECT_TRUE(r.UpdateRequired);
}

// The second writing is compared with the first rather than with the input, whose config names
// only pollSeconds. Equal texts show that what toJson() writes for this reply survives another
// read.
TEST(Records, SyncResponseRoundTrip) {
  const char* text =
      R"({"jobs":[{"id":"msg_1","to":"+1","text":"hi","createdAt":"t","attempt":1}],"acked":{"results":2,"received":0},)"
      R"("config":{"pollSeconds":30},"device":{"id":"d","name":"n","enabled":false},"serverTime":"s","updateRequired":true})";
  SyncResponse r;
  ASSERT_TRUE(fromJson(parsed(text), r));
  ASSERT_EQ(r.Jobs.size(), 1u);
  EXPECT_EQ(r.Jobs[0].Attempt, 1);
  EXPECT_EQ(r.Acked.Results, 2);
  EXPECT_EQ(r.Config.PollSeconds, 30);
  EXPECT_EQ(r.Device.ID, "d");
  EXPECT_FALSE(r.Device.Enabled);
  EXPECT_TRUE(r.UpdateRequired);
  SyncResponse again;
  ASSERT_TRUE(fromJson(toJson(r), again));
  EXPECT_EQ(dumpCompact(toJson(again)), dumpCompact(toJson(r)));
}

TEST(Records, PairResponseReadsTokenAndWake) {
  PairResponse p;
  ASSERT_TRUE(fromJson(parsed(R"({"device":{"id":"dev_1","name":"Mac relay"},"token":"tok",)"
                              R"("wake":{"type":"ntfy","url":"https://n/x"},"config":{"maxBatch":5}})"),
                       p));
  EXPECT_EQ(p.Device.ID, "dev_1");
  EXPECT_EQ(p.Token, "tok");
  EXPECT_EQ(p.Wake.URL, "https://n/x");
  EXPECT_EQ(p.Config.MaxBatch, 5);
}

// The text is the message, then in brackets the code, if there is one, and the status. Without a
// message in the body, a wording chosen by status takes its place, as for 401 with an empty body.
TEST(ClientErrors, ReplyBodiesBecomeApiErrors) {
  struct Case {
    int status;
    const char* body;
    const char* text;
    const char* code;
  } cases[] = {
      {404, R"({"error":{"code":"not_found","message":"No such text"}})", "No such text (not_found, HTTP 404)",
       "not_found"},
      {503, "<html><body>Bad gateway</body></html>", "The server had a problem. Try again in a moment (HTTP 503)", ""},
      {401, "", "Unauthorized (HTTP 401)", ""},
      {404, R"({"error":{"code":"gone"}})", "Not Found (HTTP 404)", ""},  // a code without a message is dropped
      {500, R"({"error":{"code":"boom","message":"Database down"}})", "Database down (boom, HTTP 500)", "boom"},
      {422, R"({"error":{"message":"Bad number"}})", "Bad number (HTTP 422)", ""},
  };
  for (const auto& c : cases) {
    Error e = errorFromReply(c.status, c.body);
    EXPECT_EQ(e.kind, ErrorKind::api);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.text(), c.text);
    EXPECT_EQ(e.code, c.code);
  }
}

TEST(ClientErrors, ClientTrimsTrailingSlashes) { EXPECT_EQ(newClient("https://x.test//", "").Base, "https://x.test"); }

// The pairs go in as limit, contact, since and come out sorted by key. In a query a space becomes
// + and a plus %2B, while in a path segment a space becomes %20 and a plus stays.
TEST(Query, EncodesSortedAndEscapes) {
  Query q{{"limit", "20"}, {"contact", "+1 555"}, {"since", "2026-01-01T00:00:00.000Z"}};
  EXPECT_EQ(encodeQuery(q), "contact=%2B1+555&limit=20&since=2026-01-01T00%3A00%3A00.000Z");
  EXPECT_EQ(escapePathSegment("msg_a/b?c d;e"), "msg_a%2Fb%3Fc%20d%3Be");
  EXPECT_EQ(escapePathSegment("msg_$&+:=@x"), "msg_$&+:=@x");
}

// Each instance of the template has the same signature, so it fits the check pointer in the table
// below. A failed ASSERT returns from this helper only, so the remaining cases still run.
template <typename T>
void expectSameBytesBack(const char* text) {
  T record;
  ASSERT_TRUE(fromJson(parsed(text), record)) << text;
  EXPECT_EQ(dumpCompact(toJson(record)), text);
}

// Every record read from its wire form writes the very same bytes back: each
// key, in its order, and the members left out when empty.
TEST(Records, EveryRecordWritesBackWhatItRead) {
  constexpr const char* kDevice =
      R"({"id":"d","name":"n","platform":"mac","mode":"relay","model":"M","os":"14","appVersion":"1.0","enabled":true,)"
      R"("isDefault":true,"receiveEnabled":true,"sendIntervalMs":500,"createdAt":"c","lastSeenAt":"l","online":true,)"
      R"("status":{"a":1,"b":{"c":2}},"queued":3})";
  // Shows which device members are written even when empty. Compared with the full device, model,
  // os, appVersion, lastSeenAt and status are the ones left out.
  constexpr const char* kBareDevice =
      R"({"id":"","name":"","platform":"","mode":"","enabled":false,"isDefault":false,"receiveEnabled":false,)"
      R"("sendIntervalMs":0,"createdAt":"","online":false,"queued":0})";
  constexpr const char* kConfig =
      R"({"pollSeconds":30,"sendIntervalMs":0,"maxBatch":10,"receiveEnabled":true,"sendingEnabled":false,)"
      R"("minAppVersion":"1.2","updateUrl":"u"})";
  struct Case {
    std::string text;
    void (*check)(const char*);
  } cases[] = {
      {kDevice, expectSameBytesBack<Device>},
      {kBareDevice, expectSameBytesBack<Device>},
      {R"({"id":"m","direction":"outbound","contact":"+1","text":"t","status":"failed","deviceId":"d","deviceName":"n",)"
       R"("batchId":"b","source":"api","error":"e","attempt":2,"createdAt":"c","scheduledAt":"s","sentAt":"t1",)"
       R"("deliveredAt":"t2","failedAt":"t3","receivedAt":"t4"})",
       expectSameBytesBack<Message>},
      {R"({"id":"j","to":"+1","text":"t","createdAt":"c","attempt":2})", expectSameBytesBack<Job>},
      {R"({"id":"r","status":"delivered","error":"e","at":"a"})", expectSameBytesBack<JobResult>},
      {R"({"id":"r","status":"queued"})", expectSameBytesBack<JobResult>},
      {R"({"id":"r","status":""})", expectSameBytesBack<JobResult>},
      {R"({"from":"+1","text":"t","receivedAt":"r","localId":"9"})", expectSameBytesBack<Received>},
      {R"({"status":{"phase":"idle"},"results":[{"id":"a","status":"sent"}],"received":null,"want":5})",
       expectSameBytesBack<SyncRequest>},
      {std::string(R"({"jobs":[],"acked":{"results":1,"received":2},"config":)") + kConfig +
           R"(,"device":{"id":"d","name":"n","enabled":true},"serverTime":"s","updateRequired":false})",
       expectSameBytesBack<SyncResponse>},
      {R"({"code":"C","platform":"mac","mode":"relay","name":"n","model":"m","os":"o","appVersion":"1",)"
       R"("capabilities":{"deliveryReports":false,"receive":true,"send":true}})",
       expectSameBytesBack<PairRequest>},
      {std::string(R"({"device":)") + kBareDevice + R"(,"token":"t","wake":{"type":"ntfy","url":"u"},"config":)" +
           kConfig + "}",
       expectSameBytesBack<PairResponse>},
      {R"({"error":{"code":"bad","message":"m"}})", expectSameBytesBack<ErrorReply>},
      {R"({"user":{"name":"Ada"}})", expectSameBytesBack<IdentityReply>},
      {R"({"deviceId":"d","scheduledAt":"s","text":"t","to":["+1","+2"]})", expectSameBytesBack<SendRequest>},
      {R"({"batchId":"b","messages":[{"id":"","direction":"","contact":"","text":"","status":"","createdAt":""}]})",
       expectSameBytesBack<SendReply>},
      {R"({"messages":[],"nextCursor":"c"})", expectSameBytesBack<MessageList>},
      {R"({"messages":[],"nextCursor":null})", expectSameBytesBack<MessageList>},
      {std::string(R"({"devices":[)") + kDevice + "]}", expectSameBytesBack<DeviceList>},
      {R"({"ok":true,"version":"1.0"})", expectSameBytesBack<HealthReply>},
      {R"({"event":"open"})", expectSameBytesBack<WakeEvent>},
      {R"({"event":"keepalive"})", expectSameBytesBack<WakeEvent>},
  };
  for (const auto& c : cases) c.check(c.text.c_str());
}

// The states on the wire: known texts become values, others are kept as they came.
TEST(Records, StatesReadTypedAndKeepUnknownTexts) {
  JobResult r;
  ASSERT_TRUE(fromJson(parsed(R"({"id":"a","status":"failed"})"), r));
  EXPECT_EQ(r.Status, JobStatus::failed);
  // Matching is case-sensitive: "Failed" reads as unknown, while text() still gives the word as it
  // came. Reading into the same record again also has to replace the earlier status.
  ASSERT_TRUE(fromJson(parsed(R"({"id":"a","status":"Failed"})"), r));
  EXPECT_EQ(r.Status, JobStatus::unknown);
  EXPECT_EQ(r.Status.text(), "Failed");
  struct Event {
    const char* text;
    WakeEventKind kind;
  } events[] = {{"open", WakeEventKind::open},
                {"message", WakeEventKind::message},
                {"keepalive", WakeEventKind::unknown},
                {"", WakeEventKind::unknown}};
  for (const auto& e : events) {
    WakeEvent w;
    ASSERT_TRUE(fromJson(Json{{"event", e.text}}, w)) << e.text;
    EXPECT_EQ(w.Event, e.kind) << e.text;
  }
}

// The server's settings and an error reply are read leniently: a member of
// another type is passed over where the record around it stays readable.
TEST(Records, SettingsAndErrorRepliesPassOverMembersOfAnotherType) {
  SyncResponse r;
  ASSERT_TRUE(fromJson(parsed(R"({"config":{"pollSeconds":"30","maxBatch":5,"sendingEnabled":1}})"), r));
  EXPECT_EQ(r.Config.PollSeconds, 0);
  EXPECT_EQ(r.Config.MaxBatch, 5);
  // The number 1 is not taken for true. The field is optional, so a setting that could not be read
  // stays distinct from one that is false.
  EXPECT_FALSE(r.Config.SendingEnabled.has_value());
  SyncResponse notAnObject;
  EXPECT_FALSE(fromJson(parsed(R"({"config":"fast"})"), notAnObject));

  // The same body goes through both readers: fromJson() refuses it for its numeric code, while
  // errorReplyFrom() leaves the code empty and keeps the message. A body of another shape gives an
  // empty message.
  const char* mixed = R"({"error":{"code":5,"message":"no such device"}})";
  ErrorReply strict;
  EXPECT_FALSE(fromJson(parsed(mixed), strict));
  ErrorReply lenient = errorReplyFrom(parsed(mixed));
  EXPECT_EQ(lenient.Code, "");
  EXPECT_EQ(lenient.Message, "no such device");
  EXPECT_EQ(errorReplyFrom(parsed(R"({"error":"boom"})")).Message, "");
  EXPECT_EQ(errorReplyFrom(parsed(R"(["error"])")).Message, "");
}

}  // namespace
}  // namespace qp
