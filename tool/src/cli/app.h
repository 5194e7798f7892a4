#pragma once
#include <ostream>
#include <vector>

#include "cli/flags.h"
#include "config/env.h"

namespace qp {

// What every command handler receives; handlers write only through it.
struct App {
  Env env;
  std::ostream& out;
  std::ostream& err;
  bool json = false;
  // When set, a command asked for --help also leaves its defined flags here:
  // the manual pages and shell completions are generated from them.
  std::vector<FlagSpec>* definedFlags = nullptr;
};

}  // namespace qp
