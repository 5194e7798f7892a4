#pragma once
// Recognising the row Messages wrote for a text the relay handed over: the
// address and the text may come back in another form.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mac/chat_message.h"

namespace qp {

// Same party: equal ignoring case, or (phone numbers only) the same digits
// with up to three leading digits missing on one side, at least seven kept.
[[nodiscard]] bool sameAddress(std::string_view a, std::string_view b);
// The ASCII digits of s, in order.
[[nodiscard]] std::string digitsOnly(std::string_view s);
// Line breaks unified, U+FFFC removed, U+00A0 as a space, trimmed.
[[nodiscard]] std::string normText(std::string_view s);
// Normalised forms equal; texts that are not valid UTF-8 only byte for byte.
[[nodiscard]] bool sameText(std::string_view a, std::string_view b);
// The first row, in the order given, sent by this Mac, not skipped, to the
// same address with the same text.
[[nodiscard]] std::optional<ChatMessage> findOutgoing(const std::vector<ChatMessage>& rows, std::string_view to,
                                                      std::string_view text, const std::set<int64_t>& skip);

}  // namespace qp
