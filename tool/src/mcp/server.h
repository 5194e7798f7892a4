#pragma once
// The agent protocol's server side, apart from any transport: it takes one
// message at a time and hands what it answers to a sink. Tool calls run on
// threads of their own, so that a ping, a list or a cancellation is answered
// while a wait goes on. A second transport calls the same handle().
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "cli/app.h"
#include "util/joining_thread.h"
#include "util/json.h"
#include "util/stop_token.h"

namespace qp::mcp {

// The protocol versions served, oldest first; the last is offered to a
// client that asks for another.
inline constexpr std::string_view kProtocolVersions[] = {"2025-06-18", "2025-11-25"};
// Calls running at once; one more is refused.
inline constexpr size_t kMaxRunningCalls = 16;

// Receives each outgoing message; called from the reading thread and from
// the calls' threads, one at a time.
using Sink = std::function<void(const Json&)>;

class Server {
 public:
  Server(const App& app, Sink sink);
  // Stops the calls still running and waits for them.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // One parsed message from the client.
  void handle(const Json& message);
  // One line of a transport that frames by lines: parsed, then handled; a
  // line that is no JSON is answered with a parse error.
  void handleLine(std::string_view line);
  // Answers the error for a message the transport could not take whole.
  void refuse(int code, std::string_view message);

  // The input has ended: stops the waits for replies, which could run for
  // an hour, and lets the other calls finish and answer (each is bounded by
  // its request's time-out; a send's outcome is then settled).
  void finish();
  // A stop of the whole server: every call is stopped and waited for.
  void stopAll();

  // The version agreed in initialize; empty before.
  [[nodiscard]] std::string protocolVersion() const;

 private:
  struct Call {
    std::string tool;
    StopSource stop;
    bool cancelled = false;  // by the client: its result is not sent
    JoiningThread thread;
  };

  void send(const Json& message);
  void request(const Json& id, const std::string& method, const Json& params);
  void notification(const std::string& method, const Json& params);
  void startCall(const Json& id, const Json& params);
  void runCall(const std::shared_ptr<Call>& call, const Json& id, const Json& params);
  void reapFinished();

  const App& app_;
  Sink sink_;
  std::mutex sendMu_;
  mutable std::mutex mu_;
  std::string version_;
  std::map<std::string, std::shared_ptr<Call>> running_;  // by the request id's JSON
  std::list<std::shared_ptr<Call>> finished_;             // threads left to join
};

}  // namespace qp::mcp
