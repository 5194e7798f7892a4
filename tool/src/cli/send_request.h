#pragma once
// The send request with its safe retry: the same idempotency key on both
// tries, so that a server that honours it queues the texts once.
#include <chrono>
#include <functional>
#include <string>

#include "api/client.h"
#include "api/records.h"
#include "util/stop_token.h"

namespace qp {

inline constexpr std::chrono::milliseconds kSendBudget{60'000};      // both tries together
inline constexpr std::chrono::milliseconds kInProgressPause{1'000};  // before asking about a running request again

// Whether the error leaves the outcome open: the request went out and no
// answer came, or the server said the key's first request is still running.
// An interrupt is never open in this sense: it ends the command.
[[nodiscard]] bool unconfirmed(const Error& err);

// POST /messages with the Idempotency-Key header. When the first try ends
// unconfirmed, tells beforeRetry (if set) and tries once more with the same
// key; both tries share kSendBudget. Returns the last try's error.
[[nodiscard]] Status postSend(const Client& client, StopToken stop, const Json& body, const std::string& key,
                              SendReply& reply, const std::function<void(const Error&)>& beforeRetry = {});

}  // namespace qp
