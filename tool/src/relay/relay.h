#pragma once
// The running relay. Tasks: the run task (the caller of run(): syncs, sends
// every job, takes the SMS-to-iMessage resends), the watch task (chat.db:
// inbound texts, confirmations, deliveries), the wake task (nudges from the
// wake channel) with one watchdog per connection.
//
// Locks: mu_ (settings and gates), chatMu_ (the chat.db handle; the log's and
// the event writer's locks may be taken while it is held), statusMu_ (status
// snapshot, held while its tools run), queueMu_ (sync signal and fallback
// queue), the watch kick's own, the state store's own, and the log and event
// writers'. The state store's save guard runs under the store's lock and
// takes pairingMu_, then possibly the log's and queueMu_. No other lock nests.
//
// Stop order: the run token ends the run loop's wait; a hand-over already
// started runs to its end (the sender's own deadline bounds it); then the
// watch and wake tasks are told to stop and joined; then "relay stopped".

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "api/client.h"
#include "api/records.h"
#include "config/env.h"
#include "config/settings.h"
#include "mac/chat_reader.h"
#include "mac/chatdb.h"
#include "mac/sender.h"
#include "relay/events.h"
#include "relay/logger.h"
#include "relay/relay_config.h"
#include "relay/state.h"
#include "relay/timings.h"
#include "util/error.h"
#include "util/json.h"
#include "util/stop_condition.h"
#include "util/stop_token.h"
#include "util/timefmt.h"
#include "util/wait.h"

namespace qp {

class Relay {
 public:
  Relay(Env env, RelayConfig cfg, State& state, Sender& sender, bool dryRun, Service service, Logger& log,
        RelayTimings timings);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  EventSink* events = nullptr;  // set by the caller; none means no event stream

  // Runs until the token stops (nothing returned) or the server has forgotten
  // this Mac (errThisMacWasRemoved).
  [[nodiscard]] Status run(StopToken ctx);

 private:
  // Drives single passes with its own chat.db, sender, server and clock.
  friend class RelayTestWorld;

  using Clock = std::function<SysTime()>;
  using OpenChat = std::function<Result<std::shared_ptr<const ChatReader>>(const std::string&)>;
  // One sync request to the server and its answer.
  using PostSync = std::function<Status(StopToken, const SyncRequest&, SyncResponse&)>;

  // The settings from the server, under mu_.
  [[nodiscard]] DeviceConfig config();
  [[nodiscard]] std::chrono::milliseconds pollEvery();
  // Asks the run task for a sync / the watch task for a pass; never blocks.
  void trigger();
  void kickWatch();
  [[nodiscard]] bool canSend();
  // The snapshot sent with every sync; "wakeConnected" is always live.
  [[nodiscard]] Json status();

  // chat.db access shared by the run and watch tasks.
  [[nodiscard]] std::shared_ptr<const ChatReader> chatDB();
  void dropChat(const Error& err);
  // Forgets the handle so that the next chatDB() opens the file again at once.
  void reopenChat();
  // Whether an opening since the last call found another file than the one
  // opened before it (a replaced or restored database).
  [[nodiscard]] bool chatFileChanged();

  // Gates and server settings (run task).
  Status syncRound(StopToken ctx);
  void applyServerConfig(const SyncResponse& answer);
  bool updateGate(bool updateRequired);
  bool pairingChangesSoon(StopToken ctx);
  Error forgetToken();

  // Whether relay.json still holds this relay's pairing (its device token).
  // Looked at before every write of relay.json or the state file and at every
  // sync; the file is read again only when it changed on disk.
  [[nodiscard]] bool pairingIsOurs();
  // relay.json now belongs to another pairing (re-paired, unpaired, removed):
  // nothing is written from now on and run() ends as after a stop.
  void losePairing();

  // Jobs (run task).
  void handleJob(StopToken ctx, const Job& job);
  // A job the reply held but that could not be read: failed with BAD_JOB when
  // its id is known (reported again like any job when it comes again), else
  // dropped with a log line.
  void rejectJob(StopToken ctx, const BadJob& bad);
  void pace(StopToken ctx);
  void sendVia(StopToken ctx, const std::string& prevError, JobRecord rec);
  void resendIMessage(StopToken ctx, const std::string& id);
  void recoverInterrupted();

  // Outcomes (run and watch tasks).
  void putJob(const JobRecord& rec);
  void addResult(const std::string& id, JobStatus status, const std::string& error, const std::string& at);
  void fail(const std::string& id, const std::string& text);
  void markSent(const std::string& id, SysTime sendTime, std::int64_t row, bool unconfirmed);
  void markDelivered(const std::string& id, SysTime deliveredAt);

  // Watch task.
  void watchLoop(StopToken ctx);
  // One pass: inbound texts, then confirmations, or the pass without chat.db.
  void watchPass();
  // The database under the relay is another one: rows tied to jobs are
  // untied and inbound texts start again at its newest row.
  void chatReplaced(std::string_view why);
  Status checkOutgoing(const ChatReader& db);
  void resolveWithoutChat();
  Status checkInbound(const ChatReader& db);

  // Wake task.
  void wakeLoop(StopToken ctx);
  Error wakeOnce(StopToken ctx);

  void logf(std::string_view message) { log_.write(message); }
  void saveFailed(const Status& st);
  // Changes a job to its final or sent state and queues its result, in one save.
  void settleJob(const JobResult& result, const std::function<void(JobRecord&)>& change);
  // Saves relay.json unless it no longer holds this relay's pairing.
  void saveOwnRelayConfig(const RelayConfig& cfg);
  // Puts a job id on the fallback queue; false when the queue is full.
  bool pushFallback(const std::string& id);

  Env env_;
  Client api_;
  // The seams a test world replaces: opening chat.db (openChatDB), the sync
  // request (api_), the clock of the job and state rules (the system clock).
  OpenChat openChat_;
  PostSync postSync_;
  State& state_;
  Sender& sender_;
  bool dryRun_;
  Service service_;
  Logger& log_;
  Clock now_;
  RelayTimings t_;

  std::mutex mu_;
  RelayConfig cfg_;
  bool gateKnown_ = false;
  bool tooOld_ = false;
  bool paused_ = false;

  std::mutex chatMu_;
  std::shared_ptr<const ChatReader> chat_;
  std::optional<Error> chatErr_;
  std::chrono::steady_clock::time_point chatTriedAt_{};
  bool chatTried_ = false;
  std::optional<ChatReader::FileID> chatFile_;  // the file last opened
  bool chatFileChanged_ = false;
  bool restartInbound_ = false;  // watch task only

  // syncNow (capacity one) and fallback (capacity 64) share one wait, so the
  // run task wakes for whichever comes first.
  std::mutex queueMu_;
  StopCondition queueCv_;
  bool syncNow_ = false;
  std::deque<std::string> fallback_;

  Signal watchKick_;
  std::atomic<bool> wakeConnected_{false};

  // The pairing this relay started with. pairingMu_ is taken inside the state
  // store's lock (its save guard) and takes no other lock.
  const std::string ownToken_;
  std::mutex pairingMu_;
  std::optional<std::array<std::int64_t, 5>> relayJsonStamp_;
  std::atomic<bool> pairingLost_{false};
  std::atomic<bool> tokenForgotten_{false};  // the server disowned this Mac and relay.json says so

  // run task only.
  std::optional<std::chrono::steady_clock::time_point> lastSend_;
  bool disabledSaid_ = false;

  std::mutex statusMu_;
  Json statusCache_;
  std::optional<std::chrono::steady_clock::time_point> statusAt_;
};

[[nodiscard]] std::unique_ptr<Relay> newRelay(const Env& env, const RelayConfig& cfg, State& state, Sender& sender,
                                              bool dryRun, Service service, Logger& log, RelayTimings timings = {});

// The failure text for a Messages error number on a row.
[[nodiscard]] std::string messagesError(std::int64_t number, Service service);

// The forwarded form of one inbound row, or nothing when it is not forwarded.
[[nodiscard]] std::optional<Received> inboundItem(SysTime now, const ChatMessage& m);

}  // namespace qp
