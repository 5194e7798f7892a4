#pragma once
// On a system other than macOS the settings live under $XDG_CONFIG_HOME; a
// folder left where macOS keeps them (an earlier build used it everywhere) is
// brought over once.

#include <string>
#include <vector>

#include "config/env.h"
#include "util/error.h"

namespace qp {

// Copies config.json, relay.json and relay-state.json from Env::macConfigDir
// into the settings folder, each as a private file (0600), never over a file
// already there; the old folder is kept. A marker in the new folder, written
// after the copies are on disk, makes later runs do nothing. Returns the names
// copied; on an error, the ones copied before it go to copiedOnError.
[[nodiscard]] Result<std::vector<std::string>> copyMacSettings(const Env& env,
                                                               std::vector<std::string>* copiedOnError = nullptr);

}  // namespace qp
