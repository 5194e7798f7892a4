#pragma once
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "util/error.h"

namespace qp {

// The tool's entry: global flags, help, version, then one command handler.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

struct GlobalTaken {
  std::string value;
  std::vector<std::string> rest;
};
// Removes every occurrence of a global flag that takes a value; the last wins.
[[nodiscard]] Result<GlobalTaken> takeGlobal(const std::vector<std::string>& args, const std::string& name);

Outcome cmdVersion(App& app, const Args& args);

}  // namespace qp
