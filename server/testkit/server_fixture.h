#pragma once
// Runs the real quillpost-server binary for a test: in a folder of the test's own, on a
// free port of 127.0.0.1, in test mode with an admin token of its own, stopped when the
// object goes away. Admin helpers answer with the
// server's JSON; a request that fails at the transport gives {"error":{"code":"transport",...}}.
// Keep a returned object in a variable before looping over one of its members: a range-for
// over `srv.requests()["requests"]` would walk a destroyed temporary.
//
//   DevServerOptions opts;
//   opts.dir = tmp;
//   DevServer server(opts);
//   ASSERT_TRUE(server.ok()) << server.error();
//   std::string key = server.createApiKey("Ada");
//   std::string code = server.createPairingCode();

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace quillpost::testkit {

using Json = nlohmann::ordered_json;

struct DevServerOptions {
  // Folder for the data file, port file and the server's output; empty: a fresh temporary
  // folder that is removed again by the destructor.
  std::string dir;
  int keepaliveSeconds = 30;
  // A handed-out text with no result is queued again after this long; 0 never.
  int leaseSeconds = 300;
  // Fixed port, for a restart that must keep wake addresses valid; 0 picks a free one.
  int port = 0;
  // Limits per API key and the retention period; 0 (the test kit's default) turns each off.
  int rateTextsPerMinute = 0;
  int rateRequestsPerSecond = 0;
  int retentionDays = 0;
  std::chrono::milliseconds startTimeout{10000};
  // Fault injection, the request log and the wake controls; off runs a normal start.
  bool testMode = true;
  // Starts with an admin token file (the helpers below need it); off leaves /_admin closed.
  bool adminToken = true;
  // Set when extraArgs start the server with TLS: the fixture then speaks https and
  // trusts this CA file (PEM) only.
  std::string tlsCaFile;
  // More flags, after the fixture's own (a later flag wins).
  std::vector<std::string> extraArgs;
};

class DevServer {
 public:
  explicit DevServer(DevServerOptions opts = {});
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Whether the server is up; error() says why not.
  bool ok() const { return pid_ > 0 && error_.empty(); }
  const std::string& error() const { return error_; }

  // "http://127.0.0.1:PORT" (https with tlsCaFile), the server address the tool takes.
  std::string url() const;
  int port() const { return port_; }
  // The server's process id while it runs (for its /proc figures), else -1.
  pid_t pid() const { return pid_; }
  const std::string& dir() const { return dir_; }
  std::string dataPath() const { return dir_ + "/server.db"; }
  // The admin token the server was started with (test mode is on), and its file.
  const std::string& adminToken() const { return adminToken_; }
  std::string adminTokenPath() const { return dir_ + "/admin.token"; }

  // Stops the process (SIGTERM, then SIGKILL after a bound) and starts it again on the
  // same port and data file; false with error() set when it does not come back.
  bool restart();
  // Stops the process; idempotent.
  void stop();
  // Ends the process with SIGKILL, as a crash would; restart() brings it back.
  void kill();

  // Any admin request: method "GET", "POST" or "DELETE", path under "/_admin".
  Json admin(const std::string& method, const std::string& path, const Json& body = Json::object());
  // HTTP status of the last admin request (0 when it failed at the transport).
  int lastStatus() const { return lastStatus_; }

  // A new account named `name` with a new API key; returns the key (empty on failure).
  // The account becomes the default for the helpers below.
  std::string createApiKey(const std::string& name = "Test User");
  std::int64_t accountId() const { return accountId_; }
  // A pairing code for the current account (empty on failure).
  std::string createPairingCode(int ttlSeconds = 600);

  Json messages();                      // {"messages":[... with "results", "handOuts"]}
  Json message(const std::string& id);  // {"message":{...}}
  Json devices();                       // {"devices":[... with "config", "topic"]}
  Json deviceSettings(const std::string& deviceId, const Json& settings);
  Json turnOffDevice(const std::string& deviceId);
  Json turnOnDevice(const std::string& deviceId);
  Json removeDevice(const std::string& deviceId);
  // An incoming text as if the device had reported it (deviceId empty: the account).
  Json injectInbound(const std::string& deviceId, const std::string& from, const std::string& text,
                     const std::string& receivedAt = "");
  Json setMessageStatus(const std::string& id, const std::string& status, const std::string& error = "");
  // Hands out again texts that were handed out without result (id empty: all of them).
  Json requeue(const std::string& id = "");
  // Arms a fault: {"path","kind":"status|delay|garbage|huge|drop","count","status","error":{code,message},
  // "body","delayMs","method","apply"}.
  Json fault(const Json& desc);
  Json clearFaults();
  Json randomFaults(double rate, std::uint64_t seed = 1, const std::vector<std::string>& kinds = {});
  // Logged requests whose path starts with the prefix, oldest first.
  Json requests(const std::string& pathPrefix = "");
  Json clearRequests();
  // Wake channel: open streams, nudges, drops and raw lines (topic empty: every topic).
  Json wakeStreams();
  Json publishWake(const std::string& topic, const std::string& message = "sync");
  Json dropWakeStreams(const std::string& topic = "");
  Json sendWakeRaw(const std::string& line, const std::string& topic = "");

  // Polls `done` every 50 ms until it holds or the bound passes; true when it held.
  static bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound);

 private:
  bool start();

  DevServerOptions opts_;
  std::string dir_;
  std::unique_ptr<qp::testsupport::TempDir> ownDir_;  // when no folder was given
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
  int lastStatus_ = 0;
  std::int64_t accountId_ = 0;
  std::string adminToken_;
};

}  // namespace quillpost::testkit
