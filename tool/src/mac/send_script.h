#pragma once
#include <string>
#include <vector>

#include "mac/service.h"

namespace qp {

// The five-line script that hands `text` to Messages for `to`. Service::imessage
// picks the iMessage account, anything else SMS; `legacy` uses the
// vocabulary of Messages on macOS 10 and earlier (service/buddy).
[[nodiscard]] std::string sendScript(Service service, const std::string& to, const std::string& text, bool legacy);

// The runner's arguments for a script: "-e" and each line, in order.
[[nodiscard]] std::vector<std::string> scriptArgs(const std::string& script);

}  // namespace qp
