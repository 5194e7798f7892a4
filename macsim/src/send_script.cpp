#include "send_script.h"

#include <vector>

#include "applescript_literal.h"

namespace macsim {
namespace {

std::vector<std::string_view> splitLines(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(s.substr(start));
      break;
    }
    lines.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  // A trailing line feed (a script file ending in one) adds no line.
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  return lines;
}

bool cut(std::string_view& s, std::string_view prefix, std::string_view suffix) {
  if (s.size() < prefix.size() + suffix.size()) return false;
  if (!s.starts_with(prefix) || !s.ends_with(suffix)) return false;
  s = s.substr(prefix.size(), s.size() - prefix.size() - suffix.size());
  return true;
}

}  // namespace

std::optional<SendRequest> parseSendScript(std::string_view script) {
  auto lines = splitLines(script);
  if (lines.size() != 5) return std::nullopt;
  if (lines[0] != "tell application \"Messages\"" || lines[4] != "end tell") return std::nullopt;

  SendRequest req;
  std::string_view account = lines[1];
  if (cut(account, "\tset targetAccount to 1st account whose service type = ", "")) {
    req.legacy = false;
  } else if (cut(account, "\tset targetAccount to 1st service whose service type = ", "")) {
    req.legacy = true;
  } else {
    return std::nullopt;
  }
  if (account != "iMessage" && account != "SMS") return std::nullopt;
  req.service = std::string(account);

  std::string_view who = lines[2];
  std::string_view prefix = req.legacy ? "\tset targetParticipant to buddy " : "\tset targetParticipant to participant ";
  if (!cut(who, prefix, " of targetAccount")) return std::nullopt;
  auto recipient = decodeAppleScriptLiteral(who);
  if (!recipient) return std::nullopt;
  req.recipient = std::move(*recipient);

  std::string_view body = lines[3];
  if (!cut(body, "\tsend ", " to targetParticipant")) return std::nullopt;
  auto text = decodeAppleScriptLiteral(body);
  if (!text) return std::nullopt;
  req.text = std::move(*text);
  return req;
}

}  // namespace macsim
