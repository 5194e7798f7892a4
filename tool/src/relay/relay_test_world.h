#pragma once
// Test support (included by tests only): one relay driven a pass at a time,
// in-process. Messages is a sender that records what it was handed, chat.db
// is rows in memory (or a real database file), the server is a queue of sync
// answers, and both the relay's and the state's clock read `now`, which only
// the test moves. Nothing runs on a thread of its own: a test calls a pass
// and looks at the state, the server's requests and the log.

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/env.h"
#include "config/settings.h"
#include "mac/chat_reader.h"
#include "mac/chatdb.h"
#include "mac/chatdb_test_support.h"
#include "relay/events.h"
#include "relay/logger.h"
#include "relay/relay.h"
#include "relay/state.h"
#include "util/timefmt.h"

namespace qp {

inline constexpr const char* kWorldTo = "+15555550100";
inline const SysTime kWorldT0 = *parseRFC3339("2026-03-10T12:00:00Z");

// Messages as the relay sees it through the sender: onSend may write the row
// Messages would write, or fail as Messages would.
class FakeMessages : public Sender {
 public:
  std::function<Status(Service service, const std::string& text)> onSend;
  std::vector<std::string> texts;     // every text handed over, in order
  std::vector<std::string> services;  // the service of each
  Status send(StopToken, Service service, const std::string&, const std::string& text) override {
    texts.push_back(text);
    services.emplace_back(toText(service));
    return onSend ? onSend(service, text) : Status{};
  }
};

// Messages' database as rows in memory. The relay reads it through FakeChat
// readers opened on it; a test changes it between passes.
struct FakeChatFile {
  std::vector<ChatMessage> rows;   // kept in ascending row id by add()
  ChatReader::FileID id{1, 1};     // another id is another file at the same path
  std::optional<Error> readError;  // every read fails with it while set
  int opened = 0;

  void add(ChatMessage m) {
    auto at = std::find_if(rows.begin(), rows.end(), [&](const ChatMessage& r) { return r.RowID > m.RowID; });
    rows.insert(at, std::move(m));
  }
  ChatMessage* row(int64_t id) {
    for (auto& r : rows) {
      if (r.RowID == id) return &r;
    }
    return nullptr;
  }
};

// The relay's queries, answered as the SQL in chat_queries.cpp answers them.
class FakeChat : public ChatReader {
 public:
  explicit FakeChat(std::shared_ptr<FakeChatFile> file) : file_(std::move(file)), id_(file_->id) {}

  FileID fileID() const override { return id_; }
  bool stillSameFile() const override { return file_->id == id_; }
  Result<int64_t> maxRowID() const override {
    if (file_->readError) return unexpected(*file_->readError);
    return file_->rows.empty() ? 0 : file_->rows.back().RowID;
  }
  Result<std::vector<ChatMessage>> incoming(int64_t after, int limit) const override {
    return select(limit, [after](const ChatMessage& m) { return m.RowID > after && !m.FromMe; });
  }
  Result<std::vector<ChatMessage>> outgoingSince(SysTime since, int limit) const override {
    // A stored date of 0 is below any real time.
    return select(limit, [since](const ChatMessage& m) { return m.FromMe && m.Date != kZeroTime && m.Date >= since; });
  }
  Result<std::vector<ChatMessage>> byRowIDs(const std::vector<int64_t>& ids) const override {
    std::set<int64_t> want(ids.begin(), ids.end());
    return select(static_cast<int>(file_->rows.size()), [&](const ChatMessage& m) { return want.contains(m.RowID); });
  }

 private:
  Result<std::vector<ChatMessage>> select(int limit, const std::function<bool(const ChatMessage&)>& keep) const {
    if (file_->readError) return unexpected(*file_->readError);
    std::vector<ChatMessage> out;
    for (const auto& m : file_->rows) {
      if (static_cast<int>(out.size()) >= limit) break;
      if (keep(m)) out.push_back(m);
    }
    return out;
  }

  std::shared_ptr<FakeChatFile> file_;
  FileID id_;
};

// The server's side of the sync: each request takes the next answer queued
// (an empty answer when none is), or fails with `failWith` while it is set.
struct FakeServer {
  std::deque<SyncResponse> answers;
  std::vector<SyncRequest> requests;
  std::optional<Error> failWith;

  void handOut(std::vector<Job> jobs) {
    SyncResponse r;
    r.Jobs = std::move(jobs);
    answers.push_back(std::move(r));
  }
  // Every result reported so far, as "id status", in order.
  std::vector<std::string> reported() const {
    std::vector<std::string> out;
    for (const auto& req : requests) {
      for (const auto& r : req.Results.value_or(std::vector<JobResult>{})) out.push_back(r.ID + " " + r.Status.text());
    }
    return out;
  }
  // Every incoming text forwarded so far, as its LocalID.
  std::vector<std::string> forwarded() const {
    std::vector<std::string> out;
    for (const auto& req : requests) {
      for (const auto& r : req.Received.value_or(std::vector<Received>{})) out.push_back(r.LocalID);
    }
    return out;
  }
  Status answer(const SyncRequest& req, SyncResponse& out) {
    requests.push_back(req);
    if (failWith) return unexpected(*failWith);
    if (!answers.empty()) {
      out = std::move(answers.front());
      answers.pop_front();
    }
    return {};
  }
};

// A row Messages wrote for a text sent from this Mac, sent and not delivered.
inline ChatMessage outgoingRow(int64_t id, std::string text, SysTime date, std::string to = kWorldTo) {
  ChatMessage m;
  m.RowID = id;
  m.Text = std::move(text);
  m.Date = date;
  m.Handle = std::move(to);
  m.FromMe = true;
  m.IsSent = true;
  m.Service = "SMS";
  return m;
}

// A text received from `from`.
inline ChatMessage incomingRow(int64_t id, std::string text, SysTime date, std::string from = kWorldTo) {
  ChatMessage m;
  m.RowID = id;
  m.Text = std::move(text);
  m.Date = date;
  m.Handle = std::move(from);
  m.Service = "SMS";
  return m;
}

class RelayTestWorld {
 public:
  explicit RelayTestWorld(Service service = Service::sms, bool dryRun = false) : service_(service), dryRun_(dryRun) {
    env_.ConfigDir = (dir_.path / "config").string();
    env_.Home = dir_.path.string();
    env_.ChatDB = (dir_.path / "chat.db").string();
    cfg_.Server = "http://127.0.0.1:9";
    cfg_.Token = "qpd_test";
    cfg_.Device = {"dev_1", "Test Mac"};
    cfg_.Config.PollSeconds = 60;
    cfg_.Config.MaxBatch = 10;
    cfg_.Config.ReceiveEnabled = true;
    std::filesystem::create_directories(env_.ConfigDir);
    EXPECT_TRUE(saveRelayConfig(env_, cfg_));
    state_ = std::make_unique<State>("", clock());
    start();
  }
  RelayTestWorld(const RelayTestWorld&) = delete;
  RelayTestWorld& operator=(const RelayTestWorld&) = delete;

  // The relay reads this real database file through the real sqlite3 from
  // its next opening on.
  void useChatDB(const std::filesystem::path& path) {
    chatOpener_ = [path](const std::string&) -> Result<std::shared_ptr<const ChatReader>> {
      auto db = openChatDBWith(path.string(), testing::kRealSqlite3);
      if (!db) return unexpected(db.error());
      return std::make_shared<const ChatDB>(std::move(*db));
    };
    relay_->openChat_ = chatOpener_;
  }
  // Every opening of chat.db fails with err from now on.
  void chatCannotOpen(const Error& err) {
    chatOpener_ = [err](const std::string&) -> Result<std::shared_ptr<const ChatReader>> { return unexpected(err); };
    relay_->openChat_ = chatOpener_;
  }

  // Single passes, as the relay's tasks run them.
  void pass() { relay_->watchPass(); }
  void handle(const Job& job) { relay_->handleJob(StopToken{}, job); }
  void handle(const std::string& id, const std::string& text) { handle(Job{id, kWorldTo, text, "", 1}); }
  Status sync() { return relay_->syncRound(StopToken{}); }
  // The run task's resend of a job whose SMS failed in Messages.
  void resend(const std::string& id) { relay_->resendIMessage(StopToken{}, id); }

  // The relay process ends and another starts on the state it left: what
  // the state file holds, without what is kept in memory only.
  void restart() {
    relay_.reset();
    state_ = std::make_unique<State>("", clock(), state_->snapshot());
    start();
    relay_->recoverInterrupted();
  }

  // A job as handed over to Messages at `at`, now looked for in chat.db.
  void handed(const std::string& id, const std::string& text, SysTime at,
              std::vector<Named<Service>> tried = {Service::sms}) {
    JobRecord r;
    r.ID = id;
    r.To = kWorldTo;
    r.Text = text;
    r.Status = JobStatus::confirming;
    r.Service = service_;
    r.Tried = std::move(tried);
    r.StartedAt = at;
    ASSERT_TRUE(state_->put(r));
  }
  State& state() { return *state_; }
  JobRecord job(const std::string& id) { return state_->snapshot().Jobs[id]; }
  // The results waiting to be reported for one job, oldest first.
  std::vector<std::string> results(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& r : state_->snapshot().PendingResults) {
      if (r.ID == id) out.push_back(r.Status.text());
    }
    return out;
  }
  std::string log() const { return logText_.str(); }
  std::string events() const { return eventText_.str(); }

  SysTime now = kWorldT0;
  FakeMessages messages;
  FakeServer server;
  std::shared_ptr<FakeChatFile> chat = std::make_shared<FakeChatFile>();

 private:
  State::Clock clock() {
    return [this] { return now; };
  }
  void start() {
    relay_ = newRelay(env_, cfg_, *state_, messages, dryRun_, service_, log_);
    relay_->now_ = clock();
    relay_->events = &sink_;
    relay_->postSync_ = [this](StopToken, const SyncRequest& req, SyncResponse& out) {
      return server.answer(req, out);
    };
    if (!chatOpener_) {
      chatOpener_ = [this](const std::string&) -> Result<std::shared_ptr<const ChatReader>> {
        ++chat->opened;
        return std::make_shared<const FakeChat>(chat);
      };
    }
    relay_->openChat_ = chatOpener_;
  }

  testing::TempDir dir_;
  Service service_;
  bool dryRun_;
  Env env_;
  RelayConfig cfg_;
  std::unique_ptr<State> state_;
  std::ostringstream logText_;
  Logger log_{logText_};
  std::ostringstream eventText_;
  EventSink sink_{eventText_, [this] { return now; }};
  Relay::OpenChat chatOpener_;
  std::unique_ptr<Relay> relay_;
};

}  // namespace qp
