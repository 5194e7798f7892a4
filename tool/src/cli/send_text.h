#pragma once
// Queueing a text, shared by `send` and the agent tool: the request with its
// safe retry, the failure it ends in (with what it means for the text), and
// the summary people read.
#include <expected>
#include <functional>
#include <string>

#include "api/records.h"
#include "cli/api_client.h"
#include "cli/command.h"
#include "util/stop_token.h"

namespace qp {

// Posts the request with the key (the same on the tool's own retry) and
// returns the queued texts, or the failure with its hint: "may have queued"
// (exit 3) for an open outcome, "safe to try again" when no connection was
// made. beforeRetry is told why a second try goes out.
[[nodiscard]] std::expected<SendReply, Failure> sendText(const ServerAccess& access, const SendRequest& request,
                                                         const std::string& key, StopToken stop,
                                                         const std::function<void(const Error&)>& beforeRetry = {});

// "Queued 1 text on Office Mac." (or "Scheduled ... for ...") and a row for
// each text, with a "Check it" line for a single one.
[[nodiscard]] std::string sendSummary(const SendReply& reply);

}  // namespace qp
