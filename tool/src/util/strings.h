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
// The value of a hexadecimal digit (either case); -1 for any other character.
[[nodiscard]] int hexDigitValue(char c);
[[nodiscard]] std::string join(const std::vector<std::string>& parts, std::string_view sep);
// s in double quotes, made valid UTF-8 first: \" \\ \n \r \t \a \b \f \v for those
// characters, \xHH for other C0 controls and DEL, \u00HH for C1 controls;
// everything else as is.
[[nodiscard]] std::string quote(std::string_view s);
// Reads an environment variable; empty when unset.
[[nodiscard]] std::string getEnv(const char* name);
// Compares version texts: whether a is older than b (empty texts: false).
[[nodiscard]] bool olderThan(std::string_view a, std::string_view b);

}  // namespace qp
