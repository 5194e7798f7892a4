// The cost of one save of relay-state.json as the relay remembers more jobs
// (100, 1,000, 10,000), against the floor of writing and syncing the same
// bytes to a file in the same folder. Every change of a job rewrites the whole
// file, so this is the price of each step of every text.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "relay/state.h"
#include "temp_dir.h"
#include "util/atomic_file.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Removed with everything in it when the program ends.
fs::path benchDir() {
  static const qp::testsupport::TempDir dir("qp-state-bench");
  return dir.dir();
}

// A state in the relay's steady state: most jobs sent and watched for their
// delivery, some delivered, a few failed.
qp::StateFile rememberedJobs(int n) {
  qp::StateFile f;
  f.InboundStarted = true;
  f.LastInboundRowID = 123456;
  f.LastSyncAt = "2026-12-15T08:00:00.123Z";
  f.ReceivedDay = "2026-12-15";
  f.ReceivedToday = 12;
  qp::SysTime now = qp::nowTime();
  for (int i = 0; i < n; ++i) {
    qp::JobRecord r;
    r.ID = fmt::format("msg_{:020d}", i);
    r.To = fmt::format("+1555{:07d}", i);
    r.Status = i % 10 == 9 ? qp::JobStatus::failed : (i % 3 == 0 ? qp::JobStatus::delivered : qp::JobStatus::sent);
    if (r.Status == qp::JobStatus::failed) r.Error = "Messages could not send this text (error 22).";
    r.At = "2026-12-15T07:59:59.5Z";
    if (r.Status == qp::JobStatus::delivered) r.DeliveredAt = "2026-12-15T08:00:01.25Z";
    // As an older relay wrote it: kept as read, so the file's bytes stay the same.
    r.Service = qp::Named<qp::Service>::read("iMessage");
    r.Tried = {r.Service};
    r.StartedAt = now - 1s;
    r.RowID = 400000 + i;
    r.WatchUntil = r.Status == qp::JobStatus::sent ? now + 6h : qp::kZeroTime;
    r.HandledAt = now;
    f.Jobs.emplace(r.ID, std::move(r));
  }
  return f;
}

// The bytes a save of that state writes, and the state itself, per size.
struct Sized {
  std::unique_ptr<qp::State> state;
  std::string bytes;
};

Sized& sized(int n) {
  static std::map<int, Sized> all;
  auto it = all.find(n);
  if (it != all.end()) return it->second;
  std::string path = (benchDir() / fmt::format("state-{}.json", n)).string();
  Sized s;
  s.state = std::make_unique<qp::State>(
      path, [] { return qp::nowTime(); }, rememberedJobs(n));
  // One save to learn the exact bytes.
  (void)s.state->update(fmt::format("msg_{:020d}", 0), [](qp::JobRecord& r) {
    r.Error = "x";
    return true;
  });
  auto bytes = qp::readWholeFile(path);
  if (!bytes) {
    std::fprintf(stderr, "state bench: %s\n", bytes.error().text().c_str());
    std::exit(1);
  }
  s.bytes = *bytes;
  return all.emplace(n, std::move(s)).first->second;
}

void BM_WriteAndSync(benchmark::State& state) {
  const Sized& s = sized(static_cast<int>(state.range(0)));
  std::string path = (benchDir() / "floor.json").string();
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, s.bytes.data(), s.bytes.size()) != static_cast<ssize_t>(s.bytes.size()) ||
        ::fsync(fd) != 0) {
      state.SkipWithError("write failed");
    }
    if (fd >= 0) ::close(fd);
  }
  state.SetLabel("floor");
  state.counters["bytes"] = static_cast<double>(s.bytes.size());
}

// The same bytes written the way every save must be for a crash to leave
// the old file or the new one whole: a new file, synced, renamed over the old.
void BM_AtomicWrite(benchmark::State& state) {
  const Sized& s = sized(static_cast<int>(state.range(0)));
  std::string path = (benchDir() / "atomic.json").string();
  for (auto _ : state) {
    if (!qp::writeFileAtomic(path, s.bytes, 0600)) state.SkipWithError("write failed");
  }
  state.counters["bytes"] = static_cast<double>(s.bytes.size());
}

void BM_StateSave(benchmark::State& state) {
  Sized& s = sized(static_cast<int>(state.range(0)));
  std::string id = fmt::format("msg_{:020d}", 0);
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    auto st = s.state->update(id, [&](qp::JobRecord& r) {
      r.Error = flip ? "a" : "b";
      return true;
    });
    if (!st) state.SkipWithError("save failed");
  }
  state.counters["bytes"] = static_cast<double>(s.bytes.size());
}

void BM_StateLoad(benchmark::State& state) {
  Sized& s = sized(static_cast<int>(state.range(0)));
  std::string path = (benchDir() / fmt::format("state-{}.json", state.range(0))).string();
  for (auto _ : state) {
    auto loaded = qp::loadState(path, [] { return qp::nowTime(); });
    if (!loaded) {
      state.SkipWithError("load failed");
      break;
    }
  }
  // Once, outside the timing: the file read back whole (a snapshot copies every job).
  auto loaded = qp::loadState(path, [] { return qp::nowTime(); });
  if (!loaded || (*loaded)->snapshot().Jobs.size() != static_cast<size_t>(state.range(0)))
    state.SkipWithError("the file did not read back whole");
  state.counters["bytes"] = static_cast<double>(s.bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Each size's floor just before its save, so every ratio compares like with like.
  for (int n : {100, 1000, 10000}) {
    benchmark::RegisterBenchmark("BM_WriteAndSync", BM_WriteAndSync)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_AtomicWrite", BM_AtomicWrite)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_StateSave", BM_StateSave)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_StateLoad", BM_StateLoad)->Arg(n)->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
