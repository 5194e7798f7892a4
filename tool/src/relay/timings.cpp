#include "relay/timings.h"

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "util/strings.h"

namespace qp {
namespace {

std::optional<std::chrono::milliseconds> parseDuration(const std::string& text) {
  size_t i = 0;
  long long n = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') n = n * 10 + (text[i++] - '0');
  if (i == 0) return std::nullopt;
  std::string unit = text.substr(i);
  if (unit == "ms") return std::chrono::milliseconds(n);
  if (unit == "s") return std::chrono::seconds(n);
  if (unit == "m") return std::chrono::minutes(n);
  if (unit == "h") return std::chrono::hours(n);
  return std::nullopt;
}

}  // namespace

Result<RelayTimings> parseTimings(const std::string& call, RelayTimings t) {
  std::map<std::string, std::chrono::milliseconds*> fields = {
      {"confirmWait", &t.confirmWait},         {"findWindow", &t.findWindow},
      {"deliveryWatch", &t.deliveryWatch},     {"watchEvery", &t.watchEvery},
      {"wakeOpenTimeout", &t.wakeOpenTimeout}, {"wakeSilence", &t.wakeSilence},
      {"sendTimeout", &t.sendTimeout},         {"chatRetry", &t.chatRetry},
      {"chatReopen", &t.chatReopen},           {"statusTTL", &t.statusTTL},
      {"backoffStart", &t.backoffStart},       {"backoffMax", &t.backoffMax},
      {"reconnectStart", &t.reconnectStart},   {"reconnectMax", &t.reconnectMax},
      {"reconnectReset", &t.reconnectReset},
  };
  for (const auto& part : split(call, ',')) {
    std::string item = trim(part);
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string::npos) return fail(fmt::format("timing {} has no value", quote(item)));
    auto it = fields.find(trim(item.substr(0, eq)));
    if (it == fields.end()) return fail(fmt::format("unknown timing {}", quote(item.substr(0, eq))));
    auto d = parseDuration(trim(item.substr(eq + 1)));
    if (!d) return fail(fmt::format("bad duration in {}", quote(item)));
    *it->second = *d;
  }
  return t;
}

RelayTimings relayTimings() {
  std::string call = getEnv("QUILLPOST_TEST_TIMINGS");
  if (call.empty()) return {};
  auto t = parseTimings(call);
  return t ? *t : RelayTimings{};
}

}  // namespace qp
