#pragma once
// The admin token file: one line with the token. The server writes a random token there
// (mode 0600) when the file is missing, so a fresh install has a closed admin interface
// that its owner can open by reading the file.

#include <optional>
#include <string>

namespace server {

// The token in the file; with `create`, a new random token is written first when the file
// does not exist. Nothing and the error text when it cannot be read or is empty.
[[nodiscard]] std::optional<std::string> loadAdminToken(const std::string& path, bool create, std::string& error);

}  // namespace server
