#pragma once
// A relay world for long runs: the stand-in server with a chosen hand-out
// lease and keepalive, a simulated Mac, and every word the tool writes kept
// for the secrets audit. Sizes come from QUILLPOST_SOAK_CYCLES and
// QUILLPOST_SOAK_SECONDS so that the same tests run short in the test command
// and long in scripts/soak.

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "relay_world.h"
#include "util/stop_token.h"

namespace qp::reliability {

using namespace std::chrono_literals;
using relay_test::eventually;
using relay_test::readText;
using scenario::Process;
using scenario::RunSpec;
namespace fs = std::filesystem;

inline constexpr const char* kTo = "+15555550142";

// Short clocks so that minutes of relay life fit in seconds.
inline constexpr const char* kSoakTimings =
    "watchEvery=250ms,confirmWait=2s,findWindow=3s,chatRetry=1s,chatReopen=500ms,backoffStart=300ms,"
    "backoffMax=2s,reconnectStart=200ms,reconnectMax=1s,wakeOpenTimeout=2s,wakeSilence=3s";
inline constexpr std::chrono::milliseconds kBackoffStart{300};
inline constexpr std::chrono::milliseconds kBackoffMax{2000};

inline long envNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  return (end != nullptr && *end == '\0' && n > 0) ? n : fallback;
}
inline long soakCycles() { return envNumber("QUILLPOST_SOAK_CYCLES", 20); }
inline long soakSeconds() { return envNumber("QUILLPOST_SOAK_SECONDS", 25); }
inline long wakeSeconds() { return envNumber("QUILLPOST_SOAK_WAKE_SECONDS", soakSeconds()); }
// A fixed seed by default so that a failure can be run again as it was.
inline std::uint32_t soakSeed() { return static_cast<std::uint32_t>(envNumber("QUILLPOST_SOAK_SEED", 7)); }

// The one line of figures a run reports; scripts/soak collects these.
inline void report(const std::string& line) {
  std::printf("reliability: %s\n", line.c_str());
  std::fflush(stdout);
}

inline int modeOf(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

class SoakWorld : public scenario::WorldBase {
 public:
  SoakWorld(int leaseSeconds, int keepaliveSeconds = 30) : WorldBase(serverOptions(leaseSeconds, keepaliveSeconds)) {
    if (!problem().empty()) ADD_FAILURE() << problem();
  }

  [[nodiscard]] bool ok() const { return problem().empty() && !apiKey().empty(); }

  // Pairs through the server's API, then asks for no pacing and the shortest poll.
  void pair() {
    std::string why = pairDevice("Soak Mac");
    ASSERT_TRUE(why.empty()) << why;
    server().deviceSettings(deviceId(), Json{{"sendIntervalMs", 0}, {"pollSeconds", 10}});
  }

  std::string queueText(const std::string& text) {
    std::string why;
    std::string id = WorldBase::queueText(kTo, text, &why);
    EXPECT_TRUE(why.empty()) << why;
    return id;
  }

  std::unique_ptr<Process> start(std::chrono::milliseconds life) {
    RunSpec call;
    call.args = {"relay", "run", "--events", "json"};
    onThisMac(call);
    call.env["QUILLPOST_TEST_TIMINGS"] = kSoakTimings;
    call.timeout = life;
    // Its own process group, as a shell starts a job: Ctrl-C reaches the group.
    call.ownGroup = true;
    return std::make_unique<Process>(call);
  }

  // Keeps what a finished run wrote, for the audit.
  void keep(const scenario::RunResult& r) {
    seen_ += r.out;
    seen_ += r.err;
    ++outputs_;
  }
  void keepText(const std::string& text) {
    seen_ += text;
    ++outputs_;
  }

  // The state file, the event streams, the logs and every output so far must
  // hold neither the API key nor the device token. Returns the leaks found.
  int auditSecrets() {
    std::string all = seen_;
    if (fs::exists(configDir() + "/relay-state.json")) all += readText(configDir() + "/relay-state.json");
    int leaks = 0;
    for (const std::string& secret : {apiKey(), token()}) {
      if (secret.empty()) continue;
      for (size_t at = all.find(secret); at != std::string::npos; at = all.find(secret, at + 1)) ++leaks;
    }
    return leaks;
  }
  [[nodiscard]] size_t auditedBytes() const { return seen_.size(); }
  [[nodiscard]] int auditedOutputs() const { return outputs_; }

  // The settings folder is 0700 and each file in it 0600 and whole JSON.
  // Returns a description of what is wrong, empty when all is well.
  std::string checkPrivateFiles() {
    std::string wrong;
    if (int m = modeOf(configDir()); m != 0700) wrong += fmt::format("folder mode {:o}; ", m);
    for (const char* name : {"relay.json", "relay-state.json"}) {
      fs::path p = fs::path(configDir()) / name;
      if (!fs::exists(p)) continue;
      if (int m = modeOf(p); m != 0600) wrong += fmt::format("{} mode {:o}; ", name, m);
      auto j = parseJson(readText(p));
      if (!j || !j->is_object()) wrong += fmt::format("{} does not parse; ", name);
    }
    return wrong;
  }
  // Temporary files left by saves that were cut short.
  int leftoverTemporaries() {
    int n = 0;
    for (const auto& e : fs::directory_iterator(configDir())) {
      n += e.path().filename().string().find(".tmp-") != std::string::npos;
    }
    return n;
  }

 private:
  static quillpost::testkit::DevServerOptions serverOptions(int leaseSeconds, int keepaliveSeconds) {
    quillpost::testkit::DevServerOptions opts;
    opts.leaseSeconds = leaseSeconds;
    opts.keepaliveSeconds = keepaliveSeconds;
    return opts;
  }

  std::string seen_;
  int outputs_ = 0;
};

// Hand-overs to the simulated Messages per token ("soak-N") found in the text.
inline std::map<std::string, int> handoversByToken(macsim::MacSim& mac) {
  std::map<std::string, int> n;
  for (const auto& h : mac.handovers()) {
    auto at = h.text.find("soak-");
    if (at == std::string::npos) continue;
    auto end = h.text.find_first_not_of("0123456789", at + 5);
    ++n[h.text.substr(at, end == std::string::npos ? std::string::npos : end - at)];
  }
  return n;
}

inline bool finalStatus(const std::string& s) { return s == "sent" || s == "delivered" || s == "failed"; }

}  // namespace qp::reliability
