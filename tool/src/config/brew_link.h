#pragma once
// Homebrew installs each version of a formula in its own folder,
// <prefix>/Cellar/<formula>/<version>, and removes the old one at the next
// upgrade; <prefix>/opt/<formula> is the link that always leads to the current
// version. Whatever records this binary's path for later (the LaunchAgent)
// records that link, so that the record outlives `brew upgrade`.

#include <string>

namespace qp {

// For a binary at <prefix>/Cellar/<formula>/<version>/bin/<name> (links
// resolved), <prefix>/opt/<formula>/bin/<name> when that path exists and leads
// to the same file; otherwise `resolved` unchanged.
[[nodiscard]] std::string upgradeProofPath(const std::string& resolved);

}  // namespace qp
