#pragma once
// Machine-readable output and the mapping from errors to codes.

#include <ostream>
#include <string>
#include <utility>

#include "cli/app.h"
#include "cli/exit_code.h"
#include "util/error.h"
#include "util/json.h"

namespace qp {

// Compact JSON and one newline.
[[nodiscard]] Status writeJSONLine(std::ostream& w, const Json& value);
// Indented JSON and a newline on standard output; a failed write is left to
// the dispatcher's check of standard output.
int printJSON(App& app, const Json& value);
// The failure object on standard output; returns exitCode, or kExitError when
// it is kExitOk.
int jsonFail(App& app, const std::string& code, const std::string& message, int exitCode);
// The failure object for an error: code and exit code from errorCode.
int jsonFailErr(App& app, const Error& err);
[[nodiscard]] std::pair<std::string, int> errorCode(const Error& err);
// "error: " and the text on standard error, plus the new-key hint for a 401;
// returns kExitError. A cancelled error is "error: interrupted" and returns
// kExitInterrupted.
int fail(App& app, const Error& err);

}  // namespace qp
