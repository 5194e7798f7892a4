#include "setup/pair_input.h"

#include <array>
#include <fmt/format.h>

#include "util/strings.h"

namespace qp {
namespace {

constexpr std::array<std::string_view, 3> pairLinkPrefixes = {"quillpost://", "quillpost-mac://", "ferrylink://"};

// Form decoding: "+" is a space, "%XX" a byte; a broken escape makes the
// pair unusable, as a lenient query reader drops it.
bool formDecode(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= in.size()) return false;
      int hi = hexDigitValue(in[i + 1]);
      int lo = hexDigitValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return true;
}

bool hasControlCharacter(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool inAlphabet(char c) { return pairCodeAlphabet.find(c) != std::string_view::npos; }

}  // namespace

std::string queryValue(std::string_view query, std::string_view name) {
  for (const auto& pair : split(query, '&')) {
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key;
    std::string value;
    if (!formDecode(std::string_view(pair).substr(0, eq), key)) continue;
    if (eq != std::string::npos && !formDecode(std::string_view(pair).substr(eq + 1), value)) continue;
    if (key == name) return value;
  }
  return {};
}

Result<PairInput> parsePairInput(std::string_view text) {
  std::string trimmed = trim(text);
  std::string lower = toLower(trimmed);
  PairInput in;
  std::string raw;
  bool isLink = false;
  for (auto prefix : pairLinkPrefixes) isLink = isLink || startsWith(lower, prefix);
  if (isLink) {
    if (hasControlCharacter(trimmed)) return fail("that pairing link is not valid");
    std::string_view rest(trimmed);
    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    auto q = rest.find('?');
    std::string_view query = q == std::string_view::npos ? std::string_view() : rest.substr(q + 1);
    raw = queryValue(query, "code");
    in.server = queryValue(query, "server");
  } else {
    raw = trimmed;
  }
  std::string code;
  for (char c : raw) {
    if (c == ' ' || c == '-') continue;
    code += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  bool ok = code.size() == 6;
  for (char c : code) ok = ok && inAlphabet(c);
  if (!ok) return fail(fmt::format("{} is not a pairing code. Codes have 6 characters, like K7Q4M2", quote(raw)));
  in.code = code;
  return in;
}

}  // namespace qp
