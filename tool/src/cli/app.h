#pragma once
#include <ostream>

#include "config/env.h"

namespace qp {

// What every command handler receives; handlers write only through it.
struct App {
  Env env;
  std::ostream& out;
  std::ostream& err;
  bool json = false;
};

}  // namespace qp
