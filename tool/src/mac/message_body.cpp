#include "mac/message_body.h"

#include <optional>

#include "mac/typedstream.h"

namespace qp {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> decodeHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hexValue(hex[i]), lo = hexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>((hi << 4) | lo));
  }
  return out;
}

}  // namespace

std::string messageBody(const Json& text, std::string_view bodyHex, bool bodyCut) {
  if (text.is_string()) {
    const auto& s = text.get_ref<const std::string&>();
    if (!s.empty()) return s;
  }
  if (bodyHex.empty()) return {};
  auto body = decodeHex(bodyHex);
  if (!body) return {};
  return extractAttributedText(*body, bodyCut).value_or(std::string());
}

}  // namespace qp
