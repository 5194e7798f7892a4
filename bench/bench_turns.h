#pragma once
// Comparisons that a machine shared with other work would blur: every
// contender runs once per round, in turn (each round starting with the next
// one), for a number of rounds, so a change
// in the machine's load during the run touches all of them alike; each
// benchmark then reports the median of its own runs.
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qpbench {

// One contender: its name and one run (false when it failed).
struct Contender {
  std::string name;
  std::function<bool()> run;
};

// The seconds of each contender's runs over `rounds` rounds, measured once per
// group and kept for the benchmarks that report them; empty for every one
// when any run failed.
const std::map<std::string, std::vector<double>>& inTurns(const std::string& group,
                                                          const std::vector<Contender>& contenders, int rounds = 41);

// Reports the median of the named contender's runs as the benchmark's time
// (a benchmark with UseManualTime and one iteration), and the number of runs.
void reportMedian(benchmark::State& state, const std::map<std::string, std::vector<double>>& runs,
                  const std::string& name);

}  // namespace qpbench
