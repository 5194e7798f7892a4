#pragma once
#include <string>

#include "cli/command_table.h"

namespace qp {

[[nodiscard]] std::string generalUsage();
[[nodiscard]] std::string relayUsage();
// The heading of a section's commands on the general usage page, with its colon.
[[nodiscard]] std::string sectionHeading(Section section);

}  // namespace qp
