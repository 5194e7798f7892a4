#pragma once
// Errors are values: a kind, a message and an optional cause. Callers branch on
// the kind (looking through any wrapping), never on the text.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qp {

enum class ErrorKind {
  plain,
  api,                // server answered with an error status
  net,                // server could not be reached
  notFound,           // settings or state file absent
  damaged,            // settings or state file unreadable as its record
  relayRunning,       // another relay holds the lock
  thisMacWasRemoved,  // server disowned this Mac
  chatNoAccess,       // Messages' database not readable
  chatMissing,        // Messages' database absent
  send,               // Messages refused or failed a hand-over
  cancelled,          // the caller's stop token fired
  timeout,            // a deadline passed
  noAnswer,           // the request went out and no answer came (the server may have acted on it)
};

struct Error {
  ErrorKind kind = ErrorKind::plain;
  std::string message;  // this level's text, without the cause
  // APIError
  int status = 0;
  std::string code;        // server error code, or SendError code
  std::string apiMessage;  // server's message for people
  // The reply's Retry-After in seconds (api/retry_after.h bounds it); none when it had none.
  std::optional<std::int64_t> retryAfterSeconds;
  // SendError
  std::int64_t number = 0;
  std::shared_ptr<const Error> cause;

  // Full text: this level's message, then ": " and the cause's text.
  [[nodiscard]] std::string text() const;
};

// A value or an error; never to be dropped unread. A thin class rather than
// an alias so that it can carry [[nodiscard]]: whatever returns one, a caller
// that ignores it gets a warning.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
  Result(const std::expected<T, Error>& e) : std::expected<T, Error>(e) {}        // NOLINT(google-explicit-constructor)
  Result(std::expected<T, Error>&& e) : std::expected<T, Error>(std::move(e)) {}  // NOLINT(google-explicit-constructor)
};
using Status = Result<void>;

[[nodiscard]] Error makeError(std::string message);
[[nodiscard]] Error makeError(ErrorKind kind, std::string message);
// Adds context: the text becomes context + ": " + cause's text.
[[nodiscard]] Error wrap(std::string context, Error cause);
[[nodiscard]] std::unexpected<Error> fail(std::string message);
[[nodiscard]] inline std::unexpected<Error> unexpected(Error e) { return std::unexpected<Error>(std::move(e)); }

// APIError: "%s (%s, HTTP %d)" with a code, else "%s (HTTP %d)".
[[nodiscard]] Error apiError(int status, std::string code, std::string message);
// netError: "could not reach BASE: " and the cause's text; the cause stays
// reachable for kind tests.
[[nodiscard]] Error netError(std::string base, Error cause);
// The request went out and no answer came: "no answer from HOST", with the
// cause after ": " (or " within N s" for a time-out). Reachable as a net error
// too, since callers that retry on net errors retry on this one as well.
[[nodiscard]] Error noAnswerError(std::string host, Error cause);
[[nodiscard]] Error noAnswerTimeout(std::string host, long timeoutMs);
// SendError: Code + ": " + Message.
[[nodiscard]] Error sendError(std::string code, std::string message, std::int64_t number);
[[nodiscard]] Error errNotFound();
[[nodiscard]] Error errRelayRunning();
[[nodiscard]] Error errThisMacWasRemoved();
[[nodiscard]] Error errChatNoAccess(std::string detail);
[[nodiscard]] Error errChatMissing(std::string path);
[[nodiscard]] Error errCancelled();

// The first error of that kind in the chain (the error itself, then its causes).
[[nodiscard]] const Error* findKind(const Error& e, ErrorKind kind);
[[nodiscard]] inline bool isKind(const Error& e, ErrorKind kind) { return findKind(e, kind) != nullptr; }

}  // namespace qp
