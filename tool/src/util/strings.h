#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qp {

[[nodiscard]] std::string_view trimView(std::string_view s);
[[nodiscard]] std::string trim(std::string_view s);
[[nodiscard]] std::string toLower(std::string_view s);
[[nodiscard]] bool startsWith(std::string_view s, std::string_view prefix);
[[nodiscard]] bool endsWith(std::string_view s, std::string_view suffix);
[[nodiscard]] std::vector<std::string> split(std::string_view s, char sep);
[[nodiscard]] std::string join(const std::vector<std::string>& parts, std::string_view sep);
// Go's %q: double quotes with backslash escapes; non-printable bytes escaped.
[[nodiscard]] std::string quote(std::string_view s);
// Reads an environment variable; empty when unset.
[[nodiscard]] std::string getEnv(const char* name);
// Compares version texts: whether a is older than b (empty texts: false).
[[nodiscard]] bool olderThan(std::string_view a, std::string_view b);

}  // namespace qp
