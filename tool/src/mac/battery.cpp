#include "mac/battery.h"

#include <string>

#include "util/strings.h"

namespace qp {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The first match of "(\d+)%;\s*([^;]+);", found by a scan over digit runs.
Battery parseBattery(std::string_view out) {
  Battery b;
  for (size_t i = 0; i < out.size(); ++i) {
    if (!isDigit(out[i]) || (i > 0 && isDigit(out[i - 1]))) continue;
    size_t j = i;
    while (j < out.size() && isDigit(out[j])) ++j;
    if (out.substr(j, 2) != "%;") continue;
    size_t stateStart = j + 2;
    size_t semi = out.find(';', stateStart);
    if (semi == std::string_view::npos || semi == stateStart) continue;
    // Percentages beyond any sane value are read as far as a double goes.
    double pct = 0;
    for (size_t k = i; k < j; ++k) pct = pct * 10 + (out[k] - '0');
    b.found = true;
    b.level = pct / 100.0;
    std::string state = trim(out.substr(stateStart, semi - stateStart));
    if (state == "charging" || state == "charged" || state == "finishing charge") {
      b.charging = true;
    } else if (out.find("'AC Power'") != std::string_view::npos) {
      b.charging = state != "discharging";
    }
    return b;
  }
  return b;
}

}  // namespace qp
