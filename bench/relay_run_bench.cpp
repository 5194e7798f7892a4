// The relay as a whole process against the stand-in server and the simulated
// Mac, with its real timings:
//  - dry-run throughput: 2,000 queued texts, no pause between sends, from the
//    relay's start until the server holds every result (jobs per second, and
//    the relay's CPU time per job);
//  - an idle relay's resident memory (and its CPU use while idle);
//  - from `quillpost send` to the hand-over to Messages, with the wake stream
//    and without it (timer only, at the shortest poll the server may set).
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "bench_relay_world.h"
#include "util/strings.h"
#include "util/timefmt.h"

namespace {

using namespace std::chrono_literals;
using qp::Json;
using qpbench::RelayWorld;

bool hasLine(qp::scenario::Process& p, const std::string& text, std::chrono::milliseconds bound) {
  return p.waitForOutput(
      [&](const std::string& out, const std::string& err) {
        return out.find(text) != std::string::npos || err.find(text) != std::string::npos;
      },
      bound);
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

void stopRelay(qp::scenario::Process& p) {
  p.signal(SIGTERM);
  (void)p.wait();
}

void BM_DryRunThroughput(benchmark::State& state) {
  constexpr int kJobs = 2000;
  double cpuMs = 0, seconds = 0;
  for (auto _ : state) {
    RelayWorld w;
    w.pair();
    w.settings(Json{{"sendIntervalMs", 0}, {"maxBatch", 50}});
    w.queueTexts(kJobs, "dry run text");
    auto t0 = std::chrono::steady_clock::now();
    auto relay = w.startRelay({"--dry-run", "--events", "json"});
    // The relay's own account first (cheap to watch), then the server's.
    bool all = relay->waitForOutput(
        [&](const std::string& out, const std::string&) { return countOf(out, "\"event\":\"sent\"") >= kJobs; }, 10min);
    all = all && qpbench::waitFor([&] { return w.countStatus("sent") == kJobs; }, 5min, 10ms);
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0);
    auto cpu = qpbench::cpuTime(relay->pid());
    stopRelay(*relay);
    if (!all) {
      state.SkipWithError("not every job reached the server");
      break;
    }
    state.SetIterationTime(elapsed.count());
    seconds += elapsed.count();
    cpuMs += static_cast<double>(cpu.count());
  }
  if (seconds > 0) {
    state.counters["jobsPerSecond"] = kJobs * static_cast<double>(state.iterations()) / seconds;
    state.counters["cpuMsPerJob"] = cpuMs / (kJobs * static_cast<double>(state.iterations()));
  }
}
BENCHMARK(BM_DryRunThroughput)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_IdleRelay(benchmark::State& state) {
  constexpr auto kIdle = 10s;
  for (auto _ : state) {
    RelayWorld w;
    w.pair();
    auto relay = w.startRelay({});
    if (!hasLine(*relay, "wake stream connected", 30s)) {
      state.SkipWithError("the relay did not connect its wake stream");
      break;
    }
    std::this_thread::sleep_for(2s);
    auto before = qpbench::cpuTime(relay->pid());
    std::this_thread::sleep_for(kIdle);
    auto after = qpbench::cpuTime(relay->pid());
    state.counters["rssKiB"] = static_cast<double>(qpbench::residentKiB(relay->pid()));
    state.counters["privateKiB"] = static_cast<double>(qpbench::privateKiB(relay->pid()));
    state.counters["idleCpuMsPerMin"] = static_cast<double>((after - before).count()) * 60.0 / 10.0;
    state.SetIterationTime(std::chrono::duration<double>(kIdle).count());
    stopRelay(*relay);
  }
}
BENCHMARK(BM_IdleRelay)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// Each iteration: one `quillpost send`, then the time until the simulated
// Messages wrote down its hand-over (its own clock, milliseconds).
void sendToHandover(benchmark::State& state, bool wake) {
  if (!wake) state.SetLabel("floor");
  RelayWorld w;
  w.pair(wake);
  // The timer's shortest period, so that the run without wake ends in reasonable time.
  w.settings(Json{{"pollSeconds", 10}, {"sendIntervalMs", 0}});
  auto relay = w.startRelay({"--events", "json"});
  if (!hasLine(*relay, "\"event\":\"synced\"", 30s) || (wake && !hasLine(*relay, "wake stream connected", 30s))) {
    state.SkipWithError("the relay did not start");
    return;
  }
  int n = 0;
  double worst = 0;
  for (auto _ : state) {
    size_t before = w.mac().handovers().size();
    auto t0 = qp::nowTime();
    if (!w.sendWithTool("+15555550199", "latency " + std::to_string(n++))) {
      state.SkipWithError("quillpost send failed");
      break;
    }
    if (!qpbench::waitFor([&] { return w.mac().handovers().size() > before; }, 40s, 5ms)) {
      state.SkipWithError("no hand-over");
      break;
    }
    auto at = qp::parseRFC3339(w.mac().handovers().back().at);
    double s = at ? std::chrono::duration<double>(*at - t0).count() : 0;
    worst = std::max(worst, s);
    state.SetIterationTime(s);
  }
  state.counters["worstMs"] = worst * 1000;
  stopRelay(*relay);
}
void BM_SendToHandoverWake(benchmark::State& state) { sendToHandover(state, true); }
void BM_SendToHandoverTimer(benchmark::State& state) { sendToHandover(state, false); }
BENCHMARK(BM_SendToHandoverTimer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_SendToHandoverWake)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
