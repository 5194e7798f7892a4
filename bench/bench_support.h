#pragma once
// Whole-process timing for benchmarks: run a program to its end, as a user would.

#include <string>
#include <vector>

namespace qpbench {

// Runs the program with its arguments (no shell), output discarded; false when
// it could not start or exited non-zero.
bool runQuiet(const std::string& program, const std::vector<std::string>& args);

}  // namespace qpbench
