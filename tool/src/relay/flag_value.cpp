#include "relay/flag_value.h"

#include "util/strings.h"

namespace qp {

std::optional<std::string> flagValue(const std::vector<std::string>& args, const std::string& name) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (a == "--" + name || a == "-" + name) {
      if (i + 1 < args.size()) return args[i + 1];
    }
    if (startsWith(a, "--" + name + "=")) return a.substr(name.size() + 3);
  }
  return std::nullopt;
}

std::string firstNonEmpty(const std::vector<std::string>& texts) {
  for (const auto& t : texts) {
    std::string s = trim(t);
    if (!s.empty()) return s;
  }
  return {};
}

}  // namespace qp
