#pragma once
// Identifiers, secrets and pairing codes. Secrets are kept only as their SHA-256 digests,
// so the data file never holds a usable API key or device token.

#include <string>

namespace server {

// The characters a pairing code may hold (no I, L, O, 0 or 1).
inline constexpr const char kPairCodeAlphabet[] = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

// prefix followed by n random characters from [a-z0-9].
std::string randomId(const std::string& prefix, std::size_t n);

// Six characters of the pairing alphabet.
std::string randomPairCode();

// Lower-case hex SHA-256 of the text.
std::string sha256Hex(const std::string& text);

}  // namespace server
