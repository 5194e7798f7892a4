#include "api/client.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "api/curl_options.h"
#include "api/http_transport.h"
#include "api/records.h"
#include "api/redirect.h"
#include "api/retry_after.h"
#include "util/strings.h"

namespace qp {
namespace {

struct ReplyState {
  std::string body;
  bool truncated = false;  // the cap was reached and the transfer stopped there
  bool headersDone = false;
  std::string retryAfter;  // the final reply's Retry-After value, if it has one
};

constexpr size_t kMaxRetryAfterChars = 64;  // longer than any date it can hold

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<ReplyState*>(user);
  size_t n = size * count;
  size_t room = kMaxReplyBytes - st->body.size();
  if (n > room) {
    st->body.append(data, room);
    st->truncated = true;
    return 0;  // stops the transfer; what was read stands as the reply
  }
  st->body.append(data, n);
  return n;
}

// Notes when the final reply's header block has ended, so that a failure
// afterwards counts as a broken read rather than no reply at all.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<ReplyState*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") st->headersDone = true;
  if (startsWith(line, "HTTP/")) {
    st->headersDone = false;  // an interim or redirected reply follows
    st->retryAfter.clear();
  }
  constexpr std::string_view kRetryAfter = "retry-after:";
  if (line.size() > kRetryAfter.size() && line.size() <= kRetryAfter.size() + kMaxRetryAfterChars &&
      toLower(line.substr(0, kRetryAfter.size())) == kRetryAfter)
    st->retryAfter = std::string(trimView(line.substr(kRetryAfter.size())));
  return n;
}

struct EasyHandle {
  CURL* h = curl_easy_init();
  EasyHandle() = default;
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  ~EasyHandle() {
    if (h != nullptr) curl_easy_cleanup(h);
  }
};

bool isBlank(std::string_view s) { return trimView(s).empty(); }

struct ExchangeRequest {
  const Hop& hop;
  const std::string* payload = nullptr;
  bool json = false;  // the payload is a JSON record
  std::string auth;   // whole Authorization value; empty sends none
  long timeoutMs = kRequestTimeoutMs;
  const HeaderFields* extraHeaders = nullptr;
};

struct Exchange {
  bool made = false;  // false: setupError says why nothing was sent
  bool sent = false;  // a byte of the request went out
  Error setupError;
  TransferOutcome outcome;
  ReplyState reply;
  long status = 0;
  std::string location;  // absolute target of a redirect, if the reply is one
  std::array<char, CURL_ERROR_SIZE> errorBuffer{};
};

// One request and its reply, without following a redirect.
Exchange exchange(StopToken stop, MultiPool& pool, const ExchangeRequest& req) {
  Exchange ex;
  EasyHandle easy;
  if (easy.h == nullptr) {
    ex.setupError = makeError("could not make an HTTP request");
    return ex;
  }
  if (auto st = applyTransportSettings(easy.h, req.hop.url); !st) {
    ex.setupError = st.error();
    return ex;
  }
  // Redirects are followed here, by this client's own rules, never by curl.
  if (auto st = RequiredOptions(easy.h).set(CURLOPT_FOLLOWLOCATION, 0L).set(CURLOPT_TIMEOUT_MS, req.timeoutMs).check();
      !st) {
    ex.setupError = st.error();
    return ex;
  }
  curl_easy_setopt(easy.h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(easy.h, CURLOPT_CUSTOMREQUEST, req.hop.method.c_str());
  if (req.hop.method == "HEAD") curl_easy_setopt(easy.h, CURLOPT_NOBODY, 1L);
  if (req.hop.withBody) {
    curl_easy_setopt(easy.h, CURLOPT_POSTFIELDS, req.payload->data());
    curl_easy_setopt(easy.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.payload->size()));
  }

  HeaderList headers;
  headers.add("Accept: application/json");
  headers.add(req.hop.withBody && req.json ? "Content-Type: application/json" : "Content-Type:");
  if (!req.auth.empty()) headers.add("Authorization: " + req.auth);
  headers.add("Expect:");  // no 100-continue round trip for small bodies
  if (req.extraHeaders != nullptr) {
    for (const auto& [name, value] : *req.extraHeaders) headers.add(name + ": " + value);
  }
  if (auto st = headers.check(); !st) {
    ex.setupError = st.error();
    return ex;
  }
  curl_easy_setopt(easy.h, CURLOPT_HTTPHEADER, headers.list);

  curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &ex.reply);
  curl_easy_setopt(easy.h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy.h, CURLOPT_HEADERDATA, &ex.reply);
  curl_easy_setopt(easy.h, CURLOPT_ERRORBUFFER, ex.errorBuffer.data());

  CURLM* multi = pool.take();
  if (multi == nullptr) {
    ex.setupError = makeError("could not make an HTTP request");
    return ex;
  }
  ex.made = true;
  ex.outcome = runTransfer(stop, multi, easy.h);
  pool.give(multi);
  ex.sent = requestSent(easy.h);
  curl_easy_getinfo(easy.h, CURLINFO_RESPONSE_CODE, &ex.status);
  char* location = nullptr;
  if (curl_easy_getinfo(easy.h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
    ex.location = location;
  }
  return ex;
}

// A header name is a token; a value has no control characters (no line break
// that could start a header of its own).
bool validHeader(const std::string& name, const std::string& value) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7F || c == ':') return false;
  }
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

Client newClient(const std::string& server, const std::string& auth) {
  ensureCurlReady();
  Client c;
  c.Base = server;
  while (!c.Base.empty() && c.Base.back() == '/') c.Base.pop_back();
  c.Auth = auth;
  c.pool_ = std::make_shared<MultiPool>();
  return c;
}

Error errorFromReply(int status, std::string_view body) {
  ErrorReply reply;
  if (auto j = parseJson(body)) reply = errorReplyFrom(*j);
  std::string code = std::move(reply.Code);
  std::string message = std::move(reply.Message);
  if (message.empty()) {
    if (status >= 500) {
      message = "The server had a problem. Try again in a moment";
    } else {
      std::string_view phrase = reasonPhrase(status);
      message = phrase.empty() ? std::string("Unexpected status") : std::string(phrase);
    }
    return apiError(status, "", message);
  }
  return apiError(status, code, message);
}

Status Client::doRequest(StopToken stop, std::string_view method, std::string_view path, const Json* body,
                         const ReplyReader& reader, const HeaderFields& extraHeaders) const {
  for (const auto& [name, value] : extraHeaders) {
    if (!validHeader(name, value))
      return qp::fail(fmt::format("the {} header has a character a header cannot hold", name));
  }
  std::string payload;
  if (body != nullptr) payload = dumpCompact(*body);
  if (!pool_) return qp::fail("could not make an HTTP request");

  // A POST without a record still says "Content-Length: 0", so that no
  // server waits for a body that never comes.
  bool sendsBody = body != nullptr || method == "POST" || method == "PUT" || method == "PATCH";
  Hop hop{Base + "/api/v1" + std::string(path), std::string(method), sendsBody};
  std::string home = originOf(hop.url);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(TimeoutMs, 1L));
  Exchange ex;
  for (long hops = 0;; ++hops) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    ExchangeRequest req{hop,
                        &payload,
                        body != nullptr,
                        originOf(hop.url) == home ? Auth : std::string(),
                        std::max<long>(static_cast<long>(left.count()), 1),
                        &extraHeaders};
    ex = exchange(stop, *pool_, req);
    if (!ex.made) return unexpected(ex.setupError);
    if (ex.outcome.cancelled || ex.outcome.code != CURLE_OK || ex.status < 300 || ex.status >= 400 ||
        ex.location.empty()) {
      break;
    }
    if (hops == kMaxRedirects) {
      return qp::fail(fmt::format("the server at {} redirected more than {} times", Base, kMaxRedirects));
    }
    auto next = nextHop(hop, ex.status, ex.location);
    if (!next) return unexpected(next.error());
    hop = std::move(*next);
  }

  // Once a byte of the request has gone out, the server may act on it even
  // though no answer comes back; before that, nothing reached it.
  if (ex.outcome.cancelled) {
    return unexpected(ex.sent ? noAnswerError(hostOf(Base), errCancelled()) : netError(Base, errCancelled()));
  }
  bool cutAtCap = ex.outcome.code == CURLE_WRITE_ERROR && ex.reply.truncated;
  if (ex.outcome.code != CURLE_OK && !cutAtCap) {
    Error cause = transportError(ex.outcome.code, ex.errorBuffer.data());
    if (ex.reply.headersDone) {
      // An answer began but broke off: what the server did is not known either.
      Error broken = wrap(fmt::format("reading the reply from {}", Base), cause);
      broken.kind = ErrorKind::noAnswer;
      return unexpected(std::move(broken));
    }
    if (!ex.sent) {
      if (std::string hint = localTlsHint(ex.outcome.code, hop.url); !hint.empty()) {
        cause = makeError(cause.kind, cause.text() + "; " + hint);
      }
      return unexpected(netError(Base, cause));
    }
    if (ex.outcome.code == CURLE_OPERATION_TIMEDOUT) return unexpected(noAnswerTimeout(hostOf(Base), TimeoutMs));
    return unexpected(noAnswerError(hostOf(Base), cause));
  }

  long status = ex.status;
  if (status >= 400) {
    Error err = errorFromReply(static_cast<int>(status), ex.reply.body);
    if (!ex.reply.retryAfter.empty()) err.retryAfterSeconds = parseRetryAfter(ex.reply.retryAfter, nowTime());
    return unexpected(std::move(err));
  }
  if (!reader || isBlank(ex.reply.body)) return {};
  // A reply cut at the cap is never a whole document: no need to parse 8 MiB to learn that.
  auto decoded = cutAtCap ? Result<Json>(unexpected(makeError("reply too large"))) : parseJson(ex.reply.body);
  Status st = decoded ? reader(*decoded) : Status(qp::fail("not JSON"));
  if (!st)
    return qp::fail(fmt::format("the server at {} did not answer with Quillpost JSON (is the address right?)", Base));
  return {};
}

}  // namespace qp
