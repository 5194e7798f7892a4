// quillpost-server from the outside, on loopback: what one send costs against
// a bare HTTP answer, how many texts it takes a second, and how quickly a
// queued text reaches a listening device while many wake streams are open.
// Every wait is bounded: a server that stops answering makes a benchmark fail
// with the reason, never hang.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_api_client.h"
#include "bench_floor_server.h"
#include "bench_relay_world.h"
#include "bench_wake_streams.h"
#include "server_fixture.h"
#include "util/json.h"

namespace {

using qpbench::ApiClient;
using qpbench::Clock;
using quillpost::testkit::DevServer;
using quillpost::testkit::DevServerOptions;
using namespace std::chrono_literals;

constexpr auto kBound = 10s;  // for any one request, stream or wake line
constexpr auto kStarvedHealthBound = 2s;
constexpr const char* kTo = "+15555550101";
constexpr const char* kText = "bench text";

double msOf(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Streams are file descriptors on both sides; the server inherits the limit at its start.
void raiseFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

// A running server with an account, its API key and a paired device (the
// account's default, so each text queued nudges the device's wake topic).
struct Site {
  std::unique_ptr<DevServer> server;
  std::string key;
  std::string topic;
  std::string error;  // empty when all of the above is ready

  Site() {
    raiseFileLimit();
    server = std::make_unique<DevServer>();
    if (!server->ok()) {
      error = "server: " + server->error();
      return;
    }
    key = server->createApiKey("Bench");
    std::string code = server->createPairingCode();
    if (key.empty() || code.empty()) {
      error = "the server made no API key or pairing code";
      return;
    }
    ApiClient device(server->url(), "");
    qp::Json pair{
        {"code", code}, {"platform", "mac"}, {"mode", "relay"}, {"name", "Bench Mac"}, {"appVersion", "1.0.0"}};
    auto answer = device.request("POST", "/api/v1/device/pair", qp::dumpCompact(pair));
    auto reply = qp::Json::parse(answer.body, nullptr, false);
    std::string url = answer.status == 200 && reply.is_object() ? reply["wake"].value("url", "") : "";
    if (url.rfind('/') == std::string::npos) {
      error = "pairing failed: " + std::to_string(answer.status) + " " + answer.error;
      return;
    }
    topic = url.substr(url.rfind('/') + 1);
  }
};

// The site the request benchmarks share, and the floor answering as it does.
struct RequestWorld {
  Site site;
  std::unique_ptr<qpbench::FloorServer> floor;
  std::string error;

  RequestWorld() {
    if (!site.error.empty()) {
      error = site.error;
      return;
    }
    // The floor answers with the bytes the server gave for the same request.
    ApiClient client(site.server->url(), site.key);
    auto first = client.send(kTo, kText);
    if (first.status != 201) {
      error = "the first send got " + std::to_string(first.status) + " " + first.error;
      return;
    }
    floor = std::make_unique<qpbench::FloorServer>(201, first.body);
    if (floor->url().empty()) error = "the floor server could not listen";
  }
};

RequestWorld& requestWorld() {
  static RequestWorld w;
  return w;
}

// One send after another on one kept-alive connection.
void sendLoop(benchmark::State& state, const std::string& url, const std::string& key) {
  ApiClient client(url, key);
  for (auto _ : state) {
    auto answer = client.send(kTo, kText);
    if (answer.status != 201) {
      state.SkipWithError(("a send got " + std::to_string(answer.status) + " " + answer.error).c_str());
      break;
    }
  }
}

// Several clients sending at once, each on its own kept-alive connection
// (first, so that no floor is next to it).
void BM_ServerSendRate(benchmark::State& state) {
  RequestWorld& w = requestWorld();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  const int clients = static_cast<int>(state.range(0));
  constexpr auto kRun = 3s;
  std::atomic<long> sent{0};
  std::atomic<bool> failed{false};
  std::string failure;
  std::mutex failureMu;
  const pid_t pid = w.site.server->pid();
  const auto cpuBefore = qpbench::cpuTime(pid);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto end = start + kRun;
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&] {
        ApiClient client(w.site.server->url(), w.site.key);
        while (Clock::now() < end && !failed) {
          auto answer = client.send(kTo, kText);
          if (answer.status != 201) {
            std::lock_guard lock(failureMu);
            if (!failed.exchange(true)) failure = "a send got " + std::to_string(answer.status) + " " + answer.error;
            return;
          }
          ++sent;
        }
      });
    }
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
  }
  if (failed) return state.SkipWithError(failure.c_str());
  state.counters["textsPerSecond"] = static_cast<double>(sent) / seconds;
  state.counters["serverCpuMsPerText"] =
      static_cast<double>((qpbench::cpuTime(pid) - cpuBefore).count()) / std::max<double>(1, static_cast<double>(sent));
}
BENCHMARK(BM_ServerSendRate)->Arg(4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_FloorSend(benchmark::State& state) {
  RequestWorld& w = requestWorld();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  state.SetLabel("floor");
  sendLoop(state, w.floor->url(), w.site.key);
}
BENCHMARK(BM_FloorSend)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void BM_ServerSend(benchmark::State& state) {
  RequestWorld& w = requestWorld();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  sendLoop(state, w.site.server->url(), w.site.key);
}
BENCHMARK(BM_ServerSend)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

// Wake latency with `streams` streams open: one on the paired device's topic,
// the rest on topics of their own. `publish` nudges the topic directly (POST
// /<topic>); otherwise a text is queued for the device, which nudges it.
void wakeLatency(benchmark::State& state, bool publish) {
  constexpr int kRepeats = 21;
  const int streams = static_cast<int>(state.range(0));
  Site site;  // a fresh server: a starved one from an earlier run must not carry over
  if (!site.error.empty()) return state.SkipWithError(site.error.c_str());
  const int port = site.server->port();

  const auto openStart = Clock::now();
  qpbench::WatchedStream device(port, site.topic);
  if (!device.waitOpen(kBound))
    return state.SkipWithError(("the device's wake stream did not open: " + device.error()).c_str());
  std::vector<std::string> topics;
  for (int i = 1; i < streams; ++i) topics.push_back("benchidle" + std::to_string(i));
  qpbench::IdleStreams idle;
  std::string error;
  int opened = 1 + idle.open(port, topics, Clock::now() + kBound, error);
  if (opened < streams) {
    std::string why = std::to_string(opened) + " of " + std::to_string(streams) + " wake streams opened within " +
                      std::to_string(kBound.count()) + " s" + (error.empty() ? "" : " (" + error + ")");
    // Whether the streams that did open keep the API from answering too.
    ApiClient health(site.server->url(), "", kStarvedHealthBound);
    if (health.request("GET", "/api/v1/health").status != 200)
      why += "; /api/v1/health got no answer within " + std::to_string(kStarvedHealthBound.count()) + " s either";
    return state.SkipWithError(why.c_str());
  }
  const double openMs = msOf(Clock::now() - openStart);

  // The API must still answer while the streams are open.
  ApiClient health(site.server->url(), "", kBound);
  const auto healthStart = Clock::now();
  if (auto h = health.request("GET", "/api/v1/health"); h.status != 200) {
    std::string why = "with " + std::to_string(streams) + " wake streams open /api/v1/health got no answer within " +
                      std::to_string(kBound.count()) + " s (" + (h.error.empty() ? std::to_string(h.status) : h.error) +
                      ")";
    return state.SkipWithError(why.c_str());
  }
  const double healthMs = msOf(Clock::now() - healthStart);

  ApiClient client(site.server->url(), site.key, kBound);
  std::vector<double> latencies;
  for (auto _ : state) {
    for (int i = 0; i < kRepeats; ++i) {
      device.clear();
      const auto start = Clock::now();
      auto answer = publish ? client.request("POST", "/" + site.topic, "sync") : client.send(kTo, kText);
      if (answer.status != (publish ? 200 : 201)) {
        std::string why = std::string(publish ? "a publish" : "a send") + " got " + std::to_string(answer.status) +
                          " " + answer.error;
        return state.SkipWithError(why.c_str());
      }
      Clock::time_point arrived;
      if (!device.nextMessage(kBound, arrived)) {
        std::string why = "no \"message\" line on the device's wake stream within " + std::to_string(kBound.count()) +
                          " s " + device.error();
        return state.SkipWithError(why.c_str());
      }
      latencies.push_back(msOf(arrived - start));
    }
    std::sort(latencies.begin(), latencies.end());
    state.SetIterationTime(latencies[latencies.size() / 2] / 1000);
  }
  const pid_t pid = site.server->pid();
  state.counters["worstMs"] = latencies.back();
  state.counters["openMs"] = openMs;
  state.counters["healthMs"] = healthMs;
  state.counters["serverThreads"] = static_cast<double>(qpbench::threadCount(pid));
  state.counters["serverRssKiB"] = static_cast<double>(qpbench::residentKiB(pid));
}

void BM_WakePublish(benchmark::State& state) {
  state.SetLabel("floor");
  wakeLatency(state, true);
}

void BM_WakeSend(benchmark::State& state) { wakeLatency(state, false); }

// Publish and send in turn for each count of streams, so that each send row
// is compared with the publish at the same count. 50 stays below the 96
// streams a server holding a worker thread per stream can serve at all.
const bool kWakeRegistered = [] {
  for (int streams : {1, 50, 100, 1000}) {
    for (auto* b : {benchmark::RegisterBenchmark("BM_WakePublish", BM_WakePublish),
                    benchmark::RegisterBenchmark("BM_WakeSend", BM_WakeSend)}) {
      b->Arg(streams)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
