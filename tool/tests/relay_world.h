#pragma once
// The relay's scenarios: a stand-in server, a simulated Mac and the real
// `quillpost relay run`, observed from the outside (server state, chat.db,
// the state file, the event stream and the log).

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"
#include "api/records.h"
#include "config/env.h"
#include "config/settings.h"
#include "devserver_fixture.h"
#include "macsim_fixture.h"
#include "relay/relay_config.h"
#include "scenario_support.h"
#include "util/json.h"
#include "util/stop_token.h"
#include "util/strings.h"

namespace qp::relay_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using scenario::Process;
using scenario::RunSpec;

// Short durations so that waits of minutes take seconds; the watch pass stays
// frequent enough for the tests' bounds.
inline constexpr const char* kFastTimings =
    "watchEvery=250ms,confirmWait=2s,findWindow=3s,chatRetry=1s,chatReopen=500ms,backoffStart=300ms,"
    "backoffMax=2s,reconnectStart=200ms,reconnectMax=1s";

inline std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The quillpost under test: the build's own, or QP_RELAY_BINARY (another
// build of it, e.g. one with ThreadSanitizer).
inline std::string relayBinary() {
  std::string over = getEnv("QP_RELAY_BINARY");
  return over.empty() ? std::string(QP_BINARY) : over;
}

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = 20s) {
  return quillpost::testkit::DevServer::waitUntil(done, bound);
}

// The event lines a run has written so far.
inline std::vector<Json> eventsOf(const std::string& outSoFar) {
  std::vector<Json> list;
  // A line still being written is not an event yet.
  std::string out = outSoFar.substr(0, outSoFar.rfind('\n') == std::string::npos ? 0 : outSoFar.rfind('\n') + 1);
  for (const auto& line : split(out, '\n')) {
    if (line.empty()) continue;
    auto j = parseJson(line);
    EXPECT_TRUE(j && j->is_object()) << "not an event line: " << line;
    if (j) list.push_back(*j);
  }
  return list;
}

// The keys of an event line in their written order, joined by ",".
inline std::string keysOf(const Json& e) {
  std::string out;
  for (auto it = e.begin(); it != e.end(); ++it) out += (out.empty() ? "" : ",") + it.key();
  return out;
}

inline std::vector<Json> named(const std::vector<Json>& events, const std::string& name) {
  std::vector<Json> out;
  for (const auto& e : events) {
    if (jsonString(e, "event") == name) out.push_back(e);
  }
  return out;
}

class RelayWorld {
 public:
  RelayWorld() {
    auto sim = macsim::MacSim::create(fs::path(tmp_.path()) / "mac");
    if (!sim) {
      ADD_FAILURE() << "macsim: " << sim.error();
      return;
    }
    sim_.emplace(std::move(*sim));
    quillpost::testkit::DevServerOptions opts;
    opts.dir = tmp_.path() + "/server";
    fs::create_directories(opts.dir);
    server_ = std::make_unique<quillpost::testkit::DevServer>(opts);
    if (!server_->ok()) {
      ADD_FAILURE() << "devserver: " << server_->error();
      return;
    }
    apiKey_ = server_->createApiKey("Ada");
    configDir_ = tmp_.path() + "/config";
  }

  quillpost::testkit::DevServer& server() { return *server_; }
  macsim::MacSim& mac() { return *sim_; }
  [[nodiscard]] const std::string& configDir() const { return configDir_; }
  [[nodiscard]] const std::string& deviceId() const { return deviceId_; }
  [[nodiscard]] const std::string& token() const { return token_; }
  [[nodiscard]] std::string statePath() const { return configDir_ + "/relay-state.json"; }
  [[nodiscard]] std::string relayJsonPath() const { return configDir_ + "/relay.json"; }
  [[nodiscard]] Env env() const {
    Env e;
    e.ConfigDir = configDir_;
    e.Home = sim_->home().string();
    e.ChatDB = sim_->chatDB().string();
    return e;
  }

  // Pairs through the server's API and writes relay.json; `edit` may change
  // the settings before they are saved.
  void pair(const std::function<void(RelayConfig&)>& edit = {}) {
    std::string code = server_->createPairingCode();
    ASSERT_FALSE(code.empty());
    PairRequest req;
    req.Code = code;
    req.Platform = "mac";
    req.Mode = "relay";
    req.Name = "Test Mac relay";
    req.AppVersion = "1.0.0";
    Json body = toJson(req);
    PairResponse resp;
    Client c = newClient(server_->url(), "");
    auto st = c.doRequest(qp::StopToken{}, "POST", "/device/pair", &body, resp);
    ASSERT_TRUE(st) << st.error().text();
    RelayConfig cfg;
    cfg.Server = server_->url();
    cfg.Token = resp.Token;
    cfg.Device = {resp.Device.ID, resp.Device.Name};
    cfg.Wake = resp.Wake;
    cfg.Config = resp.Config;
    cfg.PairedAt = "2026-01-01T00:00:00Z";
    if (edit) edit(cfg);
    deviceId_ = resp.Device.ID;
    token_ = resp.Token;
    ASSERT_TRUE(saveRelayConfig(env(), cfg));
  }

  // Queues a text through the API as a script would; returns its id.
  std::string queueText(const std::string& to, const std::string& text) {
    Json body{{"to", Json::array({to})}, {"text", text}};
    Json reply;
    Client c = newClient(server_->url(), "Bearer " + apiKey_);
    auto st = c.doRequest(qp::StopToken{}, "POST", "/messages", &body, [&reply](const Json& j) -> Status {
      reply = j;
      return {};
    });
    EXPECT_TRUE(st) << st.error().text();
    if (!reply.contains("messages") || reply["messages"].empty()) return {};
    return jsonString(reply["messages"][0], "id");
  }

  Json message(const std::string& id) { return server_->message(id)["message"]; }
  std::string messageStatus(const std::string& id) { return jsonString(message(id), "status"); }
  bool waitStatus(const std::string& id, const std::string& status, std::chrono::milliseconds bound = 20s) {
    return eventually([&] { return messageStatus(id) == status; }, bound);
  }
  std::string topic() {
    Json all = server_->devices();
    for (const auto& d : all["devices"]) {
      if (jsonString(d, "id") == deviceId_) return jsonString(d, "topic");
    }
    return {};
  }
  Json settings(const Json& patch) { return server_->deviceSettings(deviceId_, patch); }
  void nudge() { server_->publishWake(topic()); }

  Json state() {
    auto j = parseJson(readText(statePath()));
    return j ? *j : Json();
  }

  // Starts `quillpost relay run` with the given flags.
  std::unique_ptr<Process> start(std::vector<std::string> flags = {"--events", "json"},
                                 std::map<std::string, std::string> extraEnv = {},
                                 const std::function<void(RunSpec&)>& adjust = {}) {
    RunSpec call;
    call.program = relayBinary();
    call.args = {"relay", "run"};
    call.args.insert(call.args.end(), flags.begin(), flags.end());
    call.home = sim_->home().string();
    for (const auto& [k, v] : sim_->environment()) call.env[k] = v;
    call.env["QUILLPOST_CONFIG_DIR"] = configDir_;
    call.env["QUILLPOST_TEST_TIMINGS"] = kFastTimings;
    for (const auto& [k, v] : extraEnv) call.env[k] = v;
    call.timeout = 180s;
    if (adjust) adjust(call);
    return std::make_unique<Process>(call);
  }

  // Sends SIGTERM and returns the exit code. ThreadSanitizer's runtime can
  // lose a signal that lands on a thread just as it ends, so an instrumented
  // relay that has not stopped after 10 s is asked once more (a normal build
  // stops at the first; timing itself is checked by the stop scenarios).
  static int stop(Process& p) {
    p.signal(SIGTERM);
    if (!p.waitForOutput(
            [](const std::string&, const std::string& err) { return err.find("relay stopped") != std::string::npos; },
            10s)) {
      p.signal(SIGTERM);
    }
    return p.wait().exitCode;
  }

  // Waits until the relay's event stream holds an event that satisfies pred.
  static bool waitEvent(Process& p, const std::string& name, const std::function<bool(const Json&)>& pred = {},
                        std::chrono::milliseconds bound = 20s) {
    return p.waitForOutput(
        [&](const std::string& out, const std::string&) {
          for (const auto& e : named(eventsOf(out), name)) {
            if (!pred || pred(e)) return true;
          }
          return false;
        },
        bound);
  }
  static bool waitLog(Process& p, const std::string& text, std::chrono::milliseconds bound = 20s) {
    return p.waitForOutput(
        [&](const std::string& out, const std::string& err) {
          return err.find(text) != std::string::npos || out.find(text) != std::string::npos;
        },
        bound);
  }

  // Replaces the simulated Mac's sqlite3 by one that answers like macOS
  // without Full Disk Access (or puts the real one back).
  void denyDiskAccess(bool deny) {
    fs::path tool = sim_->path("/usr/bin/sqlite3");
    fs::path saved = tool.string() + ".real";
    if (deny) {
      if (!fs::exists(saved) && !fs::is_symlink(saved)) fs::rename(tool, saved);
      std::ofstream(tool) << "#!/bin/sh\necho 'Error: unable to open database \"chat.db\": authorization denied' >&2\n"
                             "exit 1\n";
      fs::permissions(tool, fs::perms::owner_all);
    } else if (fs::exists(saved) || fs::is_symlink(saved)) {
      fs::remove(tool);
      fs::rename(saved, tool);
    }
  }

  // Runs another quillpost command against the same Mac and settings.
  scenario::RunResult command(std::vector<std::string> args) {
    RunSpec call;
    call.args = std::move(args);
    call.home = sim_->home().string();
    for (const auto& [k, v] : sim_->environment()) call.env[k] = v;
    call.env["QUILLPOST_CONFIG_DIR"] = configDir_;
    return scenario::run(call);
  }
  std::string pairingCode() { return server_->createPairingCode(); }

  // Hand-overs to the simulated Messages so far.
  size_t handovers() { return sim_->handovers().size(); }

 private:
  scenario::TempDir tmp_;
  std::optional<macsim::MacSim> sim_;
  std::unique_ptr<quillpost::testkit::DevServer> server_;
  std::string apiKey_;
  std::string configDir_;
  std::string deviceId_;
  std::string token_;
};

}  // namespace qp::relay_test
