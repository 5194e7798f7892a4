#pragma once
// The one place where a command's Outcome becomes output and an exit code.

#include <string>

#include "cli/command.h"

namespace qp {

// Writes the outcome as the run asks (JSON with --json, text otherwise) and
// returns the exit code.
int report(App& app, const Outcome& outcome);

// The lines a failure writes on standard error for people ("error: ...", the
// new-key hint for a refused key, the failure's hint), without the usage.
[[nodiscard]] std::string failureText(const Failure& f);

}  // namespace qp
