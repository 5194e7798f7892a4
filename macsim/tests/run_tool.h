#pragma once
// Runs a program as the tool would: argument list, no shell, a deadline.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace macsim::test {

struct RunResult {
  int exitCode = -1;   // -1 when killed at the deadline
  bool timedOut = false;
  std::string out;
  std::string err;
};

RunResult runTool(const std::string& path, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env,
                  std::chrono::milliseconds deadline = std::chrono::seconds(20));

}  // namespace macsim::test
