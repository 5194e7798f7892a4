#pragma once
// Pairing codes and pairing links as people type or paste them.

#include <string>
#include <string_view>

#include "util/error.h"

namespace qp {

// The code alphabet leaves out I, L, O, 0 and 1, which read alike.
inline constexpr std::string_view pairCodeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

struct PairInput {
  std::string code;    // six characters, upper case
  std::string server;  // from a link's "server" member; empty otherwise
};

// Accepts a code (any case, spaces and "-" anywhere) or a pairing link.
[[nodiscard]] Result<PairInput> parsePairInput(std::string_view text);

// The first value of a query member, form-decoded; empty when absent.
[[nodiscard]] std::string queryValue(std::string_view query, std::string_view name);

}  // namespace qp
