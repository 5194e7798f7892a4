#pragma once
// The one place where a command's Outcome becomes output and an exit code.

#include "cli/command.h"

namespace qp {

// Writes the outcome as the run asks (JSON with --json, text otherwise) and
// returns the exit code.
int report(App& app, const Outcome& outcome);

}  // namespace qp
