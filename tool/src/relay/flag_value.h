#pragma once
#include <optional>
#include <string>
#include <vector>

namespace qp {

// A flag's value found in raw arguments before any parsing ("--name v",
// "-name v", "--name=v"); stops at "--"; the first match wins.
[[nodiscard]] std::optional<std::string> flagValue(const std::vector<std::string>& args, const std::string& name);
// The first entry that is not blank, trimmed; empty when none.
[[nodiscard]] std::string firstNonEmpty(const std::vector<std::string>& texts);

}  // namespace qp
