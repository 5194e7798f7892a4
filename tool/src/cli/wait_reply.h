#pragma once
// Waiting for a contact's reply, shared by `wait` and the agent tool: the
// window (from the last outbound text within the hour, or as given), polls
// bounded by the deadline, and the retry rules for a failed poll.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/records.h"
#include "cli/api_client.h"
#include "cli/command.h"
#include "util/stop_token.h"
#include "util/timefmt.h"

namespace qp {

struct WaitRequest {
  std::string contact;
  std::chrono::seconds timeout{120};
  std::chrono::seconds interval{3};
  // Replies after this time; none: after the contact's last outbound text of
  // the past hour, else after the start of the wait.
  std::optional<SysTime> since{};
};

struct WaitResult {
  enum class End { replied, timedOut, interrupted };
  End end = End::replied;
  std::vector<Message> messages{};  // the replies, oldest first
  SysTime window{};                 // replies were looked for after this time
};

// Hooks of a wait: told once the window is known, and after each poll with
// the time waited so far.
struct WaitHooks {
  std::function<void(SysTime window)> started{};
  std::function<void(std::chrono::steady_clock::duration waited)> polled{};
};

// Polls until a reply comes, the timeout passes or the stop is requested. A
// poll that fails with no connection, a rate limit or server trouble is
// tried again at the next check, or later when the reply's Retry-After asks
// for more (at most a minute, never past the timeout); any other failure
// ends the wait. A rate limit on the first look is waited out the same way.
[[nodiscard]] std::expected<WaitResult, Failure> waitForReply(ServerAccess access, const WaitRequest& request,
                                                              StopToken stop, const WaitHooks& hooks = {});

// {"messages":[...],"since":...,"timedOut":...}, as `wait --json` writes it.
[[nodiscard]] Json waitJson(const WaitResult& result);
// One line per reply: time, contact and text, for a terminal.
[[nodiscard]] std::string replyLines(const std::vector<Message>& messages);
// "No reply from +15551234567 within 120s."
[[nodiscard]] std::string noReplySentence(const std::string& contact, std::chrono::seconds timeout);

}  // namespace qp
