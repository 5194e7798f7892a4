/*
 * Builds the world a relay benchmark runs in and measures a process from outside through /proc.
 * Pairing, settings, queueing and starting the relay end the program through die() when they fail,
 * so a benchmark never goes on with half a setup. sendWithTool() and waitFor() report failure to
 * the caller instead, and the /proc readers answer zero or -1 for a process they cannot read.
 */
#include "bench_relay_world.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "api/client.h"
#include "api/records.h"
#include "config/env.h"
#include "config/settings.h"
#include "util/strings.h"

namespace qpbench {

namespace fs = std::filesystem;
using qp::Json;

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "relay bench: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

RelayWorld::RelayWorld() : WorldBase({}, "Bench") {
  if (!problem().empty()) die(problem());
}

void RelayWorld::pair(bool wake) {
  std::string why = pairDevice("Bench Mac", [wake](qp::RelayConfig& cfg) {
    if (!wake) cfg.Wake = {};
  });
  if (!why.empty()) die("pair: " + why);
}

void RelayWorld::settings(const Json& patch) {
  Json r = server().deviceSettings(deviceId(), patch);
  if (server().lastStatus() != 200) die("settings: " + r.dump());
}

void RelayWorld::queueTexts(int count, const std::string& text) {
  qp::Client c = qp::newClient(server().url(), "Bearer " + apiKey());
  // The inner loop advances `done`, so a count of 250 makes requests of 100, 100 and 50 numbers,
  // and a count of 0 makes none. Numbers differ within a call, but each call starts again at
  // +15551000000.
  for (int done = 0; done < count;) {
    Json to = Json::array();
    for (int k = 0; k < 100 && done < count; ++k, ++done) to.push_back("+1555" + std::to_string(1000000 + done));
    Json body{{"to", to}, {"text", text}};
    auto st = c.doRequest(qp::StopToken{}, "POST", "/messages", &body, [](const Json&) -> qp::Status { return {}; });
    if (!st) die("queue: " + st.error().text());
  }
}

int RelayWorld::countStatus(const std::string& status) {
  Json all = server().messages();
  int n = 0;
  for (const auto& m : all["messages"]) n += qp::jsonString(m, "status") == status;
  return n;
}

std::unique_ptr<qp::scenario::Process> RelayWorld::startRelay(const std::vector<std::string>& flags) {
  qp::scenario::RunSpec call;
  call.program = QP_BINARY;
  call.args = {"relay", "run"};
  call.args.insert(call.args.end(), flags.begin(), flags.end());
  // Applied before the process is made, because Process takes the finished spec.
  onThisMac(call);
  call.timeout = std::chrono::minutes(30);
  auto p = std::make_unique<qp::scenario::Process>(call);
  if (!p->started()) die("relay did not start");
  return p;
}

bool RelayWorld::sendWithTool(const std::string& to, const std::string& text) {
  qp::scenario::RunSpec call;
  call.args = {"send", "--to", to, "--text", text};
  call.program = QP_BINARY;
  // The tool gets a home folder of its own and learns the server and key from its environment,
  // without the onThisMac() step that startRelay() uses.
  call.home = folder() + "/script-home";
  call.env["QUILLPOST_SERVER"] = server().url();
  call.env["QUILLPOST_API_KEY"] = apiKey();
  return qp::scenario::run(call).exitCode == 0;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound, std::chrono::milliseconds every) {
  auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // Checked before the deadline, so done() runs at least once even with a zero bound. With 50 ms
    // and steps of 20 ms the checks fall at about 0, 20, 40 and 60 ms, and the last one still
    // counts.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(every);
  }
}

std::chrono::milliseconds cpuTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; fields start after its closing bracket.
  auto close = all.rfind(')');
  // A process that has gone leaves the text empty, which gives zero time.
  if (close == std::string::npos) return {};
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // The text after the bracket starts at field 3, the state; fields 14 and 15 are user and system
  // time in clock ticks.
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  long tick = ::sysconf(_SC_CLK_TCK);
  // Multiplying first keeps parts of a second: 7 ticks at 100 per second give 70 ms, where
  // dividing first would give 0.
  return std::chrono::milliseconds((utime + stime) * 1000 / (tick > 0 ? tick : 100));
}

namespace {

// A number from /proc/PID/<file> ("VmRSS:", "Threads:", "Private_Dirty:"); -1
// when absent.
long procField(pid_t pid, const char* file, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);) {
    // atol skips the blanks after the label and stops at the unit, so "VmRSS:   5120 kB" gives
    // 5120.
    if (line.starts_with(field)) return std::atol(line.c_str() + field.size());
  }
  return -1;
}
long statusField(pid_t pid, std::string_view field) { return procField(pid, "status", field); }

}  // namespace

long residentKiB(pid_t pid) { return statusField(pid, "VmRSS:"); }
long privateKiB(pid_t pid) {
  long clean = procField(pid, "smaps_rollup", "Private_Clean:");
  long dirty = procField(pid, "smaps_rollup", "Private_Dirty:");
  // One missing half makes the whole result -1, so a partial sum never passes for a measurement.
  return clean < 0 || dirty < 0 ? -1 : clean + dirty;
}
long threadCount(pid_t pid) { return statusField(pid, "Threads:"); }

}  // namespace qpbench
