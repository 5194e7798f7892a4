/*
 * Starts the server as a child process, waits until its health check answers, and drives it
 * through its admin endpoints. The constructor settles the folder and calls start(), so callers
 * read the outcome from ok() and error(). The helpers build a JSON body and go through admin(),
 * which adds the token and turns transport failures into JSON. pid_ is positive only while there
 * is a child to signal and reap. accountId_, set by createApiKey() or a first createPairingCode(),
 * is the default account of later calls.
 */
#include "server_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "admin_http.h"
#include "file_text.h"
#include "spawn_child.h"

extern char** environ;

namespace quillpost::testkit {
namespace {

constexpr auto kStopBound = std::chrono::seconds(5);

std::string readFile(const std::string& path) { return qp::testsupport::readText(path); }

Json transportError(const std::string& what) { return Json{{"error", Json{{"code", "transport"}, {"message", what}}}}; }

}  // namespace

DevServer::DevServer(DevServerOptions opts) : opts_(std::move(opts)) {
  dir_ = opts_.dir;
  if (dir_.empty()) {
    try {
      ownDir_ = std::make_unique<qp::testsupport::TempDir>("qp-server");
    } catch (const std::exception& e) {
      error_ = e.what();
      return;
    }
    dir_ = ownDir_->path();
  }
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  start();
}

DevServer::~DevServer() { stop(); }

std::string DevServer::url() const {
  return (opts_.tlsCaFile.empty() ? "http://" : "https://") + std::string("127.0.0.1:") + std::to_string(port_);
}

bool DevServer::start() {
  error_.clear();
  const std::string portFile = dir_ + "/server.port";
  const std::string logFile = dir_ + "/server.log";
  // A port file left by an earlier run would be taken for this one's, and the health check would
  // go to the old port.
  std::filesystem::remove(portFile);
  // Made once per object: a restart keeps the token and the file already written. The process id
  // and the object's address keep fixtures that are alive at the same time apart.
  if (opts_.adminToken && adminToken_.empty()) {
    // Written before the start, so the server reads it rather than making one.
    adminToken_ =
        "qpa_testkit_" + std::to_string(getpid()) + "_" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
    std::ofstream(adminTokenPath()) << adminToken_ << "\n";
  }
  // clang-format off
  std::vector<std::string> args = {"--port", std::to_string(opts_.port),
                                   "--data", dataPath(),
                                   "--port-file", portFile,
                                   "--keepalive-seconds", std::to_string(opts_.keepaliveSeconds),
                                   "--lease-seconds", std::to_string(opts_.leaseSeconds),
                                   "--rate-texts-per-minute", std::to_string(opts_.rateTextsPerMinute),
                                   "--rate-requests-per-second", std::to_string(opts_.rateRequestsPerSecond),
                                   "--retention-days", std::to_string(opts_.retentionDays)};
  // clang-format on
  if (opts_.adminToken) {
    args.push_back("--admin-token-file");
    args.push_back(adminTokenPath());
  }
  if (opts_.testMode) args.push_back("--test-mode");
  args.insert(args.end(), opts_.extraArgs.begin(), opts_.extraArgs.end());
  qp::testsupport::ChildOutput output;
  output.file = logFile;
  auto pid = qp::testsupport::spawnChild(QUILLPOST_SERVER_BINARY, args, output);
  if (!pid) {
    error_ = pid.error();
    return false;
  }
  pid_ = *pid;

  const auto deadline = std::chrono::steady_clock::now() + opts_.startTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // With WNOHANG, 0 means the child still runs, while its own id means it has exited and is now
    // reaped. The id must be forgotten then, as the system may give it to another process.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "the server exited at start: " + readFile(logFile);
      return false;
    }
    std::string text = readFile(portFile);
    // The newline marks a complete file. Without this check a half-written "80" could be taken for
    // port 80 when "8080" was on its way.
    if (!text.empty() && text.back() == '\n') {
      port_ = std::atoi(text.c_str());
      HttpRequest health;
      health.path = "/api/v1/health";
      health.connectTimeout = std::chrono::seconds(1);
      health.timeout = std::chrono::seconds(2);
      health.caFile = opts_.tlsCaFile;
      // A known port is not enough; only a 200 counts as started. The deadline is checked between
      // tries, so the short timeouts above also limit how far the wait can overrun it.
      if (localRequest(port_, health).status == 200) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = "the server did not answer within the start bound: " + readFile(logFile);
  // stop() leaves error_ alone, so the reason set above survives it.
  stop();
  return false;
}

void DevServer::stop() {
  // This guard matters beyond saving work: a signal sent to process id -1 goes to every process
  // the user may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopBound;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  // SIGKILL cannot be caught or ignored, so this wait can do without a bound.
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

// The port, token and account are kept, so restart() can carry on with them. Until then ok() is
// false, because pid_ is -1.
void DevServer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

bool DevServer::restart() {
  stop();
  // With port 0 the next start would pick another free port, and addresses handed out earlier
  // would lead nowhere. After kill(), the stop() above does nothing.
  opts_.port = port_;
  return start();
}

Json DevServer::admin(const std::string& method, const std::string& path, const Json& body) {
  HttpRequest request;
  // Whatever is neither GET nor DELETE goes out as a POST, "PUT" included.
  request.method = method == "GET" || method == "DELETE" ? method : "POST";
  request.path = path;
  request.bearer = adminToken_;
  request.caFile = opts_.tlsCaFile;
  // A DELETE carries a body too, "{}" by default. The replace handler turns invalid UTF-8 in a
  // test's text into U+FFFD, where dump() would otherwise throw.
  if (request.method != "GET") request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  HttpAnswer r = localRequest(port_, request);
  lastStatus_ = r.status;
  // Only a missing answer is turned into an error here. An HTTP error with a JSON body is returned
  // as it came, and lastStatus() tells it apart.
  if (r.status == 0) return transportError(r.error);
  // Parsing without exceptions marks bad input as discarded; the error then quotes the first 200
  // bytes of the answer.
  auto parsed = Json::parse(r.body, nullptr, false);
  if (parsed.is_discarded()) return transportError("not JSON: " + r.body.substr(0, 200));
  return parsed;
}

std::string DevServer::createApiKey(const std::string& name) {
  Json r = admin("POST", "/_admin/api-keys", Json{{"name", name}});
  if (!r.contains("key")) return {};
  // Each successful call moves the default to the new account, so later helpers no longer act on
  // the previous one.
  accountId_ = r["accountId"].get<std::int64_t>();
  return r["key"].get<std::string>();
}

std::string DevServer::createPairingCode(int ttlSeconds) {
  Json body{{"ttlSeconds", ttlSeconds}};
  // Without an account yet, the field is left out and the account named in the answer becomes the
  // default below.
  if (accountId_ != 0) body["accountId"] = accountId_;
  Json r = admin("POST", "/_admin/pairing-codes", body);
  if (!r.contains("code")) return {};
  if (accountId_ == 0) accountId_ = r["accountId"].get<std::int64_t>();
  return r["code"].get<std::string>();
}

Json DevServer::messages() { return admin("GET", "/_admin/messages"); }
Json DevServer::message(const std::string& id) { return admin("GET", "/_admin/messages/" + id); }
Json DevServer::devices() { return admin("GET", "/_admin/devices"); }

Json DevServer::deviceSettings(const std::string& deviceId, const Json& settings) {
  return admin("POST", "/_admin/devices/" + deviceId + "/settings", settings);
}

Json DevServer::turnOffDevice(const std::string& deviceId) {
  return deviceSettings(deviceId, Json{{"enabled", false}});
}
Json DevServer::turnOnDevice(const std::string& deviceId) { return deviceSettings(deviceId, Json{{"enabled", true}}); }
Json DevServer::removeDevice(const std::string& deviceId) {
  return admin("POST", "/_admin/devices/" + deviceId + "/remove");
}

Json DevServer::injectInbound(const std::string& deviceId, const std::string& from, const std::string& text,
                              const std::string& receivedAt) {
  Json body{{"from", from}, {"text", text}};
  // A given device wins over the default account; with neither, the request names no owner at all.
  if (!deviceId.empty())
    body["deviceId"] = deviceId;
  else if (accountId_ != 0)
    body["accountId"] = accountId_;
  if (!receivedAt.empty()) body["receivedAt"] = receivedAt;
  return admin("POST", "/_admin/inbound", body);
}

Json DevServer::setMessageStatus(const std::string& id, const std::string& status, const std::string& error) {
  Json body{{"status", status}};
  if (!error.empty()) body["error"] = error;
  return admin("POST", "/_admin/messages/" + id + "/status", body);
}

Json DevServer::requeue(const std::string& id) {
  // Starts as an object because a default Json is null: an empty id must send "{}", not "null".
  Json body = Json::object();
  if (!id.empty()) body["id"] = id;
  return admin("POST", "/_admin/requeue", body);
}

Json DevServer::fault(const Json& desc) { return admin("POST", "/_admin/faults", desc); }
Json DevServer::clearFaults() { return admin("DELETE", "/_admin/faults"); }

Json DevServer::randomFaults(double rate, std::uint64_t seed, const std::vector<std::string>& kinds) {
  Json body{{"rate", rate}, {"seed", seed}};
  if (!kinds.empty()) body["kinds"] = kinds;
  return admin("POST", "/_admin/random-faults", body);
}

Json DevServer::requests(const std::string& pathPrefix) {
  // Escaping keeps the prefix one parameter: "/api" becomes %2Fapi, and an "&" in it cannot start
  // another.
  return admin("GET", "/_admin/requests?path=" + queryEscape(pathPrefix));
}

Json DevServer::clearRequests() { return admin("DELETE", "/_admin/requests"); }
Json DevServer::wakeStreams() { return admin("GET", "/_admin/wake"); }

Json DevServer::publishWake(const std::string& topic, const std::string& message) {
  return admin("POST", "/_admin/wake/publish", Json{{"topic", topic}, {"message", message}});
}

Json DevServer::dropWakeStreams(const std::string& topic) {
  return admin("POST", "/_admin/wake/drop", Json{{"topic", topic}});
}

Json DevServer::sendWakeRaw(const std::string& line, const std::string& topic) {
  return admin("POST", "/_admin/wake/raw", Json{{"topic", topic}, {"line", line}});
}

// The condition is tested before the deadline, so it runs at least once even with a bound of 0,
// and once more after the last sleep. With a quick condition and a bound of 120 ms, the tries come
// at about 0, 50, 100 and 150 ms.
bool DevServer::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace quillpost::testkit
