// Prints one Markdown table from the JSON results of the benchmark programs:
// each benchmark's mean real time, its ratio to the floor before it in the
// same program (the benchmark labelled "floor"), and its own figures.
//
//   qp-bench-table results/*.json
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace {

using Json = nlohmann::json;

// Brings a time to microseconds, the unit all later steps work in: 2500 ns become 2.5. A unit not
// listed here is taken to be microseconds already.
double toMicros(double value, const std::string& unit) {
  if (unit == "ns") return value / 1000;
  if (unit == "ms") return value * 1000;
  if (unit == "s") return value * 1000000;
  return value;
}

// Picks the unit by size, so 1500 becomes "1.50 ms" and 2000000 becomes "2.00 s".
std::string timeText(double us) {
  char buf[64];
  if (us >= 1000000)
    std::snprintf(buf, sizeof buf, "%.2f s", us / 1000000);
  else if (us >= 1000)
    std::snprintf(buf, sizeof buf, "%.2f ms", us / 1000);
  else
    std::snprintf(buf, sizeof buf, "%.1f µs", us);
  return buf;
}

std::string number(double v) {
  char buf[64];
  // Whole values print without decimals; others get fewer decimals as they grow: 0.5 gives
  // "0.500", 12.3 gives "12.30" and 123.4 gives "123".
  if (v == static_cast<double>(static_cast<long long>(v)))
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  else
    std::snprintf(buf, sizeof buf, v >= 100 ? "%.0f" : (v >= 1 ? "%.2f" : "%.3f"), v);
  return buf;
}

// Members Google Benchmark writes for every run; anything else is a figure of our own.
const std::set<std::string>& standardKeys() {
  static const std::set<std::string> keys{"name",
                                          "family_index",
                                          "per_family_instance_index",
                                          "run_name",
                                          "run_type",
                                          "repetitions",
                                          "repetition_index",
                                          "threads",
                                          "iterations",
                                          "real_time",
                                          "cpu_time",
                                          "time_unit",
                                          "label",
                                          "error_occurred",
                                          "error_message",
                                          "aggregate_name",
                                          "aggregate_unit"};
  return keys;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("| program | benchmark | time | ratio | figures |\n|---|---|---|---|---|\n");
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i]);
    // With exceptions off, a missing or malformed file gives a discarded value instead of a throw,
    // so the files after it still get their rows.
    Json doc = Json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.contains("benchmarks")) {
      std::fprintf(stderr, "bench-table: %s is not a benchmark result\n", argv[i]);
      status = 1;
      continue;
    }
    std::string program = std::filesystem::path(argv[i]).stem().string();
    // Starts at zero for each file, so no ratio crosses programs, and rows before the first floor
    // have an empty ratio.
    double floor = 0;
    for (const auto& b : doc["benchmarks"]) {
      // Of the aggregates only the mean gets a row. A run without a type counts as a plain
      // iteration run.
      if (b.value("run_type", "iteration") == "aggregate" && b.value("aggregate_name", "") != "mean") continue;
      std::string name = b.value("name", "?");
      if (b.value("error_occurred", false)) {
        std::printf("| %s | %s | failed: %s | | |\n", program.c_str(), name.c_str(),
                    b.value("error_message", "").c_str());
        // The table goes on, but the exit status stays 1. A failed floor never reaches the
        // assignment below, so an earlier floor stays in force.
        status = 1;
        continue;
      }
      double us = toMicros(b.value("real_time", 0.0), b.value("time_unit", "ns"));
      bool isFloor = b.value("label", "") == "floor";
      if (isFloor) floor = us;
      // With a floor of 200 µs, a benchmark of 500 µs shows "2.50". A later floor replaces the one
      // before it for the rows that follow.
      std::string ratio = isFloor ? "floor" : (floor > 0 ? number(us / floor) : "");
      std::string figures;
      for (const auto& [key, value] : b.items()) {
        // Without the key check, numbers such as "iterations" would show up among the figures.
        if (standardKeys().contains(key) || !value.is_number()) continue;
        figures += (figures.empty() ? "" : ", ") + key + " " + number(value.get<double>());
      }
      std::printf("| %s | %s | %s | %s | %s |\n", program.c_str(), name.c_str(), timeText(us).c_str(), ratio.c_str(),
                  figures.c_str());
    }
  }
  return status;
}
