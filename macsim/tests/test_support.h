/*
 * Builds the argument list expected for one send: an AppleScript of five lines, each after its own
 * "-e". sendArgs quotes the recipient and the text with asLiteral, which decodes them with
 * nextCodePoint and writes ordinary characters back with putUtf8. Invalid bytes therefore reach
 * the script as U+FFFD, and the script itself is valid UTF-8.
 */
#pragma once
// Shared by the macsim tests: a temporary root and the sender's script
// written out by hand, piece by piece, as the relay builds it.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace macsim::test {

using qp::testsupport::TempDir;

// Next code point of UTF-8 text; invalid bytes count as U+FFFD.
inline std::uint32_t nextCodePoint(const std::string& s, std::size_t& i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // The top bits of the first byte give the length: 0xE2 >> 4 is 14, so three bytes. A
  // continuation byte such as 0x80 matches no pattern and gives 0.
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    // Every error consumes one byte, so decoding resumes at the very next byte and callers that
    // loop on i always advance.
    ++i;
    return 0xFFFD;
  }
  std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // A value must use its shortest form: C0 80 has length 2 but decodes to 0, so it is refused.
  // Surrogates and values past U+10FFFF are no characters either.
  bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

// Does no range check and relies on nextCodePoint for a valid value. U+00E9 becomes C3 A9: 0xC0 |
// 3, then 0x80 | 0x29.
inline void putUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The relay's quoting: runs in double quotes, line breaks and tabs as
// constants, other controls as (character id N), NUL dropped.
inline std::string asLiteral(const std::string& text) {
  std::vector<std::string> pieces;
  std::string run;
  bool open = false;
  // Ends the current quoted run before a constant is added, which keeps the pieces in text order;
  // without an open run it adds nothing.
  auto close = [&] {
    if (open) pieces.push_back("\"" + run + "\"");
    run.clear();
    open = false;
  };
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = nextCodePoint(text, i);
    if (cp == '"') run += "\\\"", open = true;
    else if (cp == '\\') run += "\\\\", open = true;
    else if (cp == '\n') close(), pieces.push_back("linefeed");
    else if (cp == '\r') close(), pieces.push_back("return");
    else if (cp == '\t') close(), pieces.push_back("tab");
    else if (cp == 0) continue;
    else if (cp < 0x20 || cp == 0x7F || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF)
      close(), pieces.push_back("(character id " + std::to_string(cp) + ")");
    else putUtf8(run, cp), open = true;
  }
  close();
  if (pieces.empty()) return "\"\"";
  if (pieces.size() == 1 && pieces[0].starts_with("\"")) return pieces[0];
  // An expression never starts with a constant: a line feed followed by a gives ("" & linefeed &
  // "a").
  if (!pieces[0].starts_with("\"")) pieces.insert(pieces.begin(), "\"\"");
  std::string out = "(";
  for (std::size_t i = 0; i < pieces.size(); ++i) out += (i ? " & " : "") + pieces[i];
  return out + ")";
}

// The runner's arguments for one send: "-e" and each of the five lines.
inline std::vector<std::string> sendArgs(const std::string& service, const std::string& to, const std::string& text,
                                         bool legacy = false) {
  // Any service other than "imessage" is sent as SMS.
  std::string a = service == "imessage" ? "iMessage" : "SMS";
  std::vector<std::string> lines{
      "tell application \"Messages\"",
      std::string("\tset targetAccount to 1st ") + (legacy ? "service" : "account") + " whose service type = " + a,
      std::string("\tset targetParticipant to ") + (legacy ? "buddy" : "participant") + " " + asLiteral(to) +
          " of targetAccount",
      "\tsend " + asLiteral(text) + " to targetParticipant", "end tell"};
  std::vector<std::string> args;
  for (auto& l : lines) args.insert(args.end(), {"-e", l});
  return args;
}

}  // namespace macsim::test
