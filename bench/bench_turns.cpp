/*
 * Times contenders in interleaved rounds and reports medians. The first inTurns() call for a group
 * runs everything; later calls return the stored runs, whatever contenders they pass.
 */
#include "bench_turns.h"

#include <algorithm>
#include <chrono>

namespace qpbench {

const std::map<std::string, std::vector<double>>& inTurns(const std::string& group,
                                                          const std::vector<Contender>& contenders, int rounds) {
  static std::map<std::string, std::map<std::string, std::vector<double>>> groups;
  auto [it, fresh] = groups.try_emplace(group);
  if (!fresh) return it->second;
  auto& runs = it->second;
  for (int r = 0; r < rounds; ++r) {
    // Each round starts with the next contender, so that none always runs
    // first (caches cold from the one before) or always right after itself.
    for (size_t k = 0; k < contenders.size(); ++k) {
      // With three contenders, round 1 runs them in the order 1, 2, 0.
      const auto& c = contenders[(static_cast<size_t>(r) + k) % contenders.size()];
      auto start = std::chrono::steady_clock::now();
      if (!c.run()) {
        // The emptied group stays stored, so it is not run again and reportMedian() marks its
        // benchmarks as failed.
        runs.clear();
        return runs;
      }
      runs[c.name].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  return runs;
}

void reportMedian(benchmark::State& state, const std::map<std::string, std::vector<double>>& runs,
                  const std::string& name) {
  auto it = runs.find(name);
  if (it == runs.end() || it->second.empty()) {
    state.SkipWithError("a run failed");
    return;
  }
  std::vector<double> sorted = it->second;
  std::sort(sorted.begin(), sorted.end());
  size_t n = sorted.size();
  // An even count averages the middle two: 1, 2, 4, 9 give 3.
  double median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  for (auto _ : state) state.SetIterationTime(median);
  state.counters["runs"] = static_cast<double>(n);
}

}  // namespace qpbench
