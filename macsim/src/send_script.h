#pragma once
// Recognising the five-line script that hands one text to Messages.

#include <optional>
#include <string>
#include <string_view>

namespace macsim {

struct SendRequest {
  std::string service;    // "iMessage" or "SMS", as the script names it
  std::string recipient;  // decoded recipient literal
  std::string text;       // decoded message literal
  bool legacy = false;    // old vocabulary: "service" and "buddy"
};

// The request in a send script, or nothing when the script is not the send
// script (any other script, or a literal that would not compile).
std::optional<SendRequest> parseSendScript(std::string_view script);

}  // namespace macsim
