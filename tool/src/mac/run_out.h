#pragma once
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace qp {

struct RunOutResult {
  std::string out;           // standard output, trimmed
  std::optional<Error> err;  // non-zero exit, missing program or the 5 s deadline
};

// Runs a tool that reads a fact about the Mac: no shell, 5 s deadline, stdout only.
[[nodiscard]] RunOutResult runOut(const std::string& program, const std::vector<std::string>& args);

}  // namespace qp
