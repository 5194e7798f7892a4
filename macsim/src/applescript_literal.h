#pragma once
// Reading the AppleScript text expressions that the sender builds for Messages.

#include <optional>
#include <string>
#include <string_view>

namespace macsim {

// The text that Messages receives for an AppleScript text expression: one
// double-quoted run, or a bracketed concatenation of quoted runs and the
// constants linefeed, return, tab and (character id N) joined by "&".
// Returns nothing when the expression would not compile as AppleScript
// (unterminated quote, unknown escape, unknown constant, bad code point).
std::optional<std::string> decodeAppleScriptLiteral(std::string_view expr);

}  // namespace macsim
