#include "mac/osa_error.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/strings.h"
#include "util/utf8.h"

namespace qp {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct OsaMatch {
  std::string message;
  std::string numberText;
};

// "execution error: (.*) \((-?\d+)\)\s*$", matched by hand: the runner's
// output can be large, and a backtracking regex engine would recurse per byte.
std::optional<OsaMatch> matchExecutionError(std::string_view s) {
  size_t end = s.size();
  while (end > 0 && isSpace(s[end - 1])) --end;
  if (end == 0 || s[end - 1] != ')') return std::nullopt;
  size_t digitsEnd = end - 1;
  size_t p = digitsEnd;
  while (p > 0 && isDigit(s[p - 1])) --p;
  if (p == digitsEnd) return std::nullopt;
  size_t numStart = p;
  if (p > 0 && s[p - 1] == '-') numStart = --p;
  if (p < 2 || s[p - 1] != '(' || s[p - 2] != ' ') return std::nullopt;
  size_t msgEnd = p - 2;
  // The message cannot span a line break: the match starts on the number's line.
  std::string_view head = s.substr(0, msgEnd);
  size_t nl = head.rfind('\n');
  size_t lineStart = nl == std::string_view::npos ? 0 : nl + 1;
  static constexpr std::string_view kPrefix = "execution error: ";
  size_t at = head.find(kPrefix, lineStart);
  if (at == std::string_view::npos) return std::nullopt;
  return OsaMatch{trim(s.substr(at + kPrefix.size(), msgEnd - at - kPrefix.size())),
                  std::string(s.substr(numStart, digitsEnd - numStart))};
}

}  // namespace

Error classifyOsaError(Service service, const std::string& rawOutput) {
  const std::string output = trim(rawOutput);
  std::string message = output;
  int64_t number = 0;
  if (auto m = matchExecutionError(output)) {
    message = m->message;
    const char* b = m->numberText.data();
    auto [ptr, ec] = std::from_chars(b, b + m->numberText.size(), number);
    if (ec != std::errc() || ptr != b + m->numberText.size()) number = 0;
  }
  switch (number) {
    case -1743:
      return sendError("AUTOMATION_DENIED",
                       "macOS does not let quillpost control Messages. Allow it in System Settings > Privacy & "
                       "Security > Automation, then retry.",
                       number);
    case -1728:
    case -1719:
      if (service == Service::imessage) {
        return sendError("IMESSAGE_UNAVAILABLE",
                         "Messages on this Mac has no iMessage account for this recipient. Sign in to iMessage in "
                         "Messages > Settings.",
                         number);
      }
      return sendError("SMS_UNAVAILABLE",
                       "Messages on this Mac has no SMS account. On the iPhone open Settings > Apps > Messages > "
                       "Text Message Forwarding and turn this Mac on.",
                       number);
    case -1712:
      return sendError("MESSAGES_TIMEOUT", "Messages did not answer in time.", number);
    case -609:
    case -600:
      return sendError("MESSAGES_NOT_RUNNING", "Messages quit while sending. It will be opened again on the next text.",
                       number);
    default:
      break;
  }
  // Cut at a character boundary so the message stays valid UTF-8 downstream.
  std::string shown(cutUtf8(message, 200));
  if (shown.empty()) shown = "osascript failed without a message";
  return sendError("APPLESCRIPT_ERROR_" + std::to_string(number), shown, number);
}

}  // namespace qp
