#include "mac/message_body.h"

#include <optional>

#include "mac/typedstream.h"
#include "util/strings.h"

namespace qp {
namespace {

std::optional<std::string> decodeHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hexDigitValue(hex[i]), lo = hexDigitValue(hex[i + 1]);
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
