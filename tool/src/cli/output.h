#pragma once
// Machine-readable output and the mapping from errors to codes.

#include <ostream>
#include <string>
#include <utility>

#include "cli/app.h"
#include "util/error.h"
#include "util/json.h"

namespace qp {

inline constexpr int kExitInterrupted = 130;  // an interrupt or termination request ended the command

// Compact JSON and one newline.
[[nodiscard]] Status writeJSONLine(std::ostream& w, const Json& value);
// Indented JSON and a newline on standard output; a failed write is left to
// the dispatcher's check of standard output.
int printJSON(App& app, const Json& value);
// The failure object on standard output; returns exitCode, or 1 when it is 0.
int jsonFail(App& app, const std::string& code, const std::string& message, int exitCode);
// The failure object for an error: code and exit code from errorCode.
int jsonFailErr(App& app, const Error& err);
[[nodiscard]] std::pair<std::string, int> errorCode(const Error& err);
// "error: " and the text on standard error, plus the new-key hint for a 401;
// returns 1. A cancelled error is "error: interrupted" and returns 130.
int fail(App& app, const Error& err);

}  // namespace qp
