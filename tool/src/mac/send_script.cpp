#include "mac/send_script.h"

#include "mac/applescript_literal.h"

namespace qp {

std::string sendScript(Service service, const std::string& to, const std::string& text, bool legacy) {
  const char* serviceType = service == Service::imessage ? "iMessage" : "SMS";
  const char* account = legacy ? "service" : "account";
  const char* participant = legacy ? "buddy" : "participant";
  std::string s = "tell application \"Messages\"\n";
  s += std::string("\tset targetAccount to 1st ") + account + " whose service type = " + serviceType + "\n";
  s += std::string("\tset targetParticipant to ") + participant + " " + asLiteral(to) + " of targetAccount\n";
  s += "\tsend " + asLiteral(text) + " to targetParticipant\n";
  s += "end tell";
  return s;
}

std::vector<std::string> scriptArgs(const std::string& script) {
  std::vector<std::string> args;
  size_t start = 0;
  for (;;) {
    size_t nl = script.find('\n', start);
    args.emplace_back("-e");
    args.push_back(script.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return args;
}

}  // namespace qp
