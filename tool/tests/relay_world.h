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
#include "server_fixture.h"
#include "file_text.h"
#include "macsim_fixture.h"
#include "relay/relay_config.h"
#include "scenario_support.h"
#include "util/json.h"
#include "util/stop_token.h"
#include "util/strings.h"
#include "world_base.h"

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

using testsupport::readText;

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

class RelayWorld : public scenario::WorldBase {
 public:
  RelayWorld() {
    if (!problem().empty()) ADD_FAILURE() << problem();
  }

  [[nodiscard]] std::string statePath() const { return configDir() + "/relay-state.json"; }
  [[nodiscard]] std::string relayJsonPath() const { return configDir() + "/relay.json"; }

  // Pairs through the server's API and writes relay.json; `edit` may change
  // the settings before they are saved.
  void pair(const std::function<void(RelayConfig&)>& edit = {}) {
    std::string why = pairDevice("Test Mac relay", edit);
    ASSERT_TRUE(why.empty()) << why;
  }

  // Queues a text through the API as a script would; returns its id.
  std::string queueText(const std::string& to, const std::string& text) {
    std::string why;
    std::string id = WorldBase::queueText(to, text, &why);
    EXPECT_TRUE(why.empty()) << why;
    return id;
  }

  Json message(const std::string& id) { return server().message(id)["message"]; }
  std::string messageStatus(const std::string& id) { return jsonString(message(id), "status"); }
  bool waitStatus(const std::string& id, const std::string& status, std::chrono::milliseconds bound = 20s) {
    return eventually([&] { return messageStatus(id) == status; }, bound);
  }
  std::string topic() {
    Json all = server().devices();
    for (const auto& d : all["devices"]) {
      if (jsonString(d, "id") == deviceId()) return jsonString(d, "topic");
    }
    return {};
  }
  Json settings(const Json& patch) { return server().deviceSettings(deviceId(), patch); }
  void nudge() { server().publishWake(topic()); }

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
    onThisMac(call);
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
    fs::path tool = mac().path("/usr/bin/sqlite3");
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
    onThisMac(call);
    return scenario::run(call);
  }
  std::string pairingCode() { return server().createPairingCode(); }

  // Hand-overs to the simulated Messages so far.
  size_t handovers() { return mac().handovers().size(); }
};

}  // namespace qp::relay_test
