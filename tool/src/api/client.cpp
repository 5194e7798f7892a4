#include "api/client.h"

#include <fmt/format.h>

#include "api/http_transport.h"
#include "util/strings.h"

namespace qp {
namespace {

struct ReplyState {
  std::string body;
  bool truncated = false;  // the cap was reached and the transfer stopped there
  bool headersDone = false;
};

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
  if (startsWith(line, "HTTP/")) st->headersDone = false;  // an interim or redirected reply follows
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
  std::string code;
  std::string message;
  if (auto j = parseJson(body); j && j->is_object()) {
    if (const Json* e = jsonMember(*j, "error"); e != nullptr && e->is_object()) {
      code = jsonString(*e, "code");
      message = jsonString(*e, "message");
    }
  }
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

Status Client::doRequest(std::stop_token stop, std::string_view method, std::string_view path, const Json* body,
                         const ReplyReader& reader, const HeaderFields& extraHeaders) const {
  for (const auto& [name, value] : extraHeaders) {
    if (!validHeader(name, value))
      return qp::fail(fmt::format("the {} header has a character a header cannot hold", name));
  }
  std::string payload;
  if (body != nullptr) payload = dumpCompact(*body);

  EasyHandle easy;
  if (easy.h == nullptr || !pool_) return qp::fail("could not make an HTTP request");
  std::string url = Base + "/api/v1" + std::string(path);
  applyTransportSettings(easy.h, url);
  curl_easy_setopt(easy.h, CURLOPT_TIMEOUT_MS, TimeoutMs);
  curl_easy_setopt(easy.h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(easy.h, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
  if (method == "HEAD") curl_easy_setopt(easy.h, CURLOPT_NOBODY, 1L);
  // A POST without a record still says "Content-Length: 0", so that no
  // server waits for a body that never comes.
  bool sendsBody = body != nullptr || method == "POST" || method == "PUT" || method == "PATCH";
  if (sendsBody) {
    curl_easy_setopt(easy.h, CURLOPT_POSTFIELDS, payload.data());
    curl_easy_setopt(easy.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  }

  HeaderList headers;
  headers.add("Accept: application/json");
  headers.add(body != nullptr ? "Content-Type: application/json" : "Content-Type:");
  if (!Auth.empty()) headers.add("Authorization: " + Auth);
  headers.add("Expect:");  // no 100-continue round trip for small bodies
  for (const auto& [name, value] : extraHeaders) headers.add(name + ": " + value);
  curl_easy_setopt(easy.h, CURLOPT_HTTPHEADER, headers.list);

  ReplyState reply;
  curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(easy.h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy.h, CURLOPT_HEADERDATA, &reply);
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy.h, CURLOPT_ERRORBUFFER, errorBuffer);

  CURLM* multi = pool_->take();
  if (multi == nullptr) return qp::fail("could not make an HTTP request");
  TransferOutcome outcome = runTransfer(stop, multi, easy.h);
  pool_->give(multi);

  // Once a byte of the request has gone out, the server may act on it even
  // though no answer comes back; before that, nothing reached it.
  bool sent = requestSent(easy.h);
  if (outcome.cancelled) {
    return unexpected(sent ? noAnswerError(hostOf(Base), errCancelled()) : netError(Base, errCancelled()));
  }
  bool cutAtCap = outcome.code == CURLE_WRITE_ERROR && reply.truncated;
  if (outcome.code != CURLE_OK && !cutAtCap) {
    Error cause = transportError(outcome.code, errorBuffer);
    if (reply.headersDone) {
      // An answer began but broke off: what the server did is not known either.
      Error broken = wrap(fmt::format("reading the reply from {}", Base), cause);
      broken.kind = ErrorKind::noAnswer;
      return unexpected(std::move(broken));
    }
    if (!sent) return unexpected(netError(Base, cause));
    if (outcome.code == CURLE_OPERATION_TIMEDOUT) return unexpected(noAnswerTimeout(hostOf(Base), TimeoutMs));
    return unexpected(noAnswerError(hostOf(Base), cause));
  }

  long status = 0;
  curl_easy_getinfo(easy.h, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) return unexpected(errorFromReply(static_cast<int>(status), reply.body));
  if (!reader || isBlank(reply.body)) return {};
  // A reply cut at the cap is never a whole document: no need to parse 8 MiB to learn that.
  auto decoded = cutAtCap ? Result<Json>(unexpected(makeError("reply too large"))) : parseJson(reply.body);
  Status st = decoded ? reader(*decoded) : Status(qp::fail("not JSON"));
  if (!st) return qp::fail(fmt::format("the server at {} did not answer with Quillpost JSON (is the address right?)", Base));
  return {};
}

}  // namespace qp
