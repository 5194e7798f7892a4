#pragma once
// The server client: JSON requests under "/api/v1" with a bearer credential,
// fixed time-outs, and non-success replies turned into APIError values.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/json.h"
#include "util/stop_token.h"

namespace qp {

class MultiPool;

inline constexpr size_t kMaxReplyBytes = 8 * 1024 * 1024;  // the rest of a bigger reply is not read
inline constexpr long kRequestTimeoutMs = 30'000;          // connect to end of body

// Decodes a reply body that parsed as JSON; an error means "not our JSON".
using ReplyReader = std::function<Status(const Json&)>;

// Extra request headers, name and value. Values with control characters are refused.
using HeaderFields = std::vector<std::pair<std::string, std::string>>;

class Client {
 public:
  std::string Base;  // server address without trailing "/"
  std::string Auth;  // whole Authorization value; empty sends none
  // Bound of one request, redirects included, from the first connect to the
  // end of the last body.
  long TimeoutMs = kRequestTimeoutMs;

  // One request. Returns nothing, an APIError (status >= 400), a net error,
  // or a plain error for a reply that could not be read or decoded. An empty
  // reply body leaves the destination untouched. `path` holds any query text.
  // Redirects are followed by the rules of api/redirect.h; a refused one is
  // an error naming its target, and nothing is sent there.
  // Net errors come in two sorts that callers may need to tell apart:
  //  - no connection was made (netError, "could not reach"): nothing reached
  //    the server, so repeating the request is safe;
  //  - the request went out and no answer came (ErrorKind::noAnswer, still a
  //    net error): the server may have acted on it.
  // Cancellation adds ErrorKind::cancelled as the cause of either.
  [[nodiscard]] Status doRequest(StopToken stop, std::string_view method, std::string_view path,
                                 const Json* body = nullptr, const ReplyReader& reader = {},
                                 const HeaderFields& extraHeaders = {}) const;

  // Same, decoding the reply into a record that has fromJson(const Json&, T&).
  template <typename T>
  [[nodiscard]] Status doRequest(StopToken stop, std::string_view method, std::string_view path, const Json* body,
                                 T& reply, const HeaderFields& extraHeaders = {}) const {
    return doRequest(
        stop, method, path, body, [&reply](const Json& j) { return fromJson(j, reply); }, extraHeaders);
  }

 private:
  friend Client newClient(const std::string& server, const std::string& auth);
  std::shared_ptr<MultiPool> pool_;
};

// Trailing "/" removed from the address; auth is the whole header value.
[[nodiscard]] Client newClient(const std::string& server, const std::string& auth);

// The standard reason phrase of an HTTP status ("Not Found"); empty when unknown.
[[nodiscard]] std::string_view reasonPhrase(int status);

// The APIError for an error status and its body: the server's code and
// message when the body is an error object with a message, else the reason
// phrase (below 500) or the retry sentence (500 and above).
[[nodiscard]] Error errorFromReply(int status, std::string_view body);

}  // namespace qp
