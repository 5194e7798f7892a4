#pragma once
#include <string_view>

namespace qp {

struct Battery {
  bool charging = false;
  bool found = false;  // a battery line was in the output
  double level = 0;    // 0 to 1 (not clamped)
};

// Reads "pmset -g batt" output: the first "N%; state;" and the power source.
[[nodiscard]] Battery parseBattery(std::string_view pmsetOutput);

}  // namespace qp
