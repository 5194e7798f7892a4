#include "options.h"

#include <charconv>

namespace server {
namespace {

bool toInt(const std::string& s, long long lo, long long hi, long long& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && out >= lo && out <= hi;
}

}  // namespace

std::optional<RunOptions> parseRunOptions(const std::vector<std::string>& args, std::string& error) {
  RunOptions o;
  o.service.dataPath = ":memory:";
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool hasValue = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name.starts_with("--")) name = name.substr(1);
    auto need = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= args.size()) {
        error = "flag needs a value: " + args[i];
        return false;
      }
      value = args[++i];
      return true;
    };
    long long n = 0;
    if (name == "-port") {
      if (!need()) return std::nullopt;
      if (!toInt(value, 0, 65535, n)) return error = "--port is 0 to 65535", std::nullopt;
      o.service.port = static_cast<int>(n);
    } else if (name == "-data") {
      if (!need()) return std::nullopt;
      o.service.dataPath = value;
    } else if (name == "-port-file") {
      if (!need()) return std::nullopt;
      o.portFile = value;
    } else if (name == "-keepalive-seconds") {
      if (!need()) return std::nullopt;
      if (!toInt(value, 1, 3600, n)) return error = "--keepalive-seconds is 1 to 3600", std::nullopt;
      o.service.keepaliveSeconds = static_cast<int>(n);
    } else if (name == "-lease-seconds") {
      if (!need()) return std::nullopt;
      if (!toInt(value, 0, 86400 * 30, n)) return error = "--lease-seconds is 0 to 2592000", std::nullopt;
      o.service.leaseSeconds = n;
    } else {
      error = "unknown flag: " + args[i];
      return std::nullopt;
    }
  }
  return o;
}

}  // namespace server
