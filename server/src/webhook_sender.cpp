/*
 * Sends one webhook delivery as a single libcurl POST and reports how it went. The URL scheme and
 * the secret are checked before curl is set up. A Transfer record then links the call to three
 * callbacks, which judge the connected address, count the bytes of the answer and watch the stop
 * flag. Afterwards the record and curl's result code together decide the error kind, since the
 * code alone does not tell which callback ended the transfer.
 */
#include "webhook_sender.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>

#include "webhook_address.h"
#include "webhook_sign.h"

namespace server {
namespace {

// Shared by the callbacks of one transfer. Its pointers borrow from sendWebhook's arguments, which
// outlive the blocking curl_easy_perform call.
struct Transfer {
  const WebhookOptions* opts = nullptr;
  const std::atomic<bool>* stop = nullptr;
  bool http = false;    // the URL is http://
  std::string refused;  // the error kind when the connected address was refused
  std::size_t bodyBytes = 0;
  bool capped = false;
};

// Runs once the connection stands and before the request goes out.
int checkConnected(void* data, char* primaryIp, char* /*localIp*/, int /*primaryPort*/, int /*localPort*/) {
  auto* t = static_cast<Transfer*>(data);
  // A missing address becomes an empty string, which classifies as kInvalid and is refused on
  // either path below.
  const AddressClass kind = classifyAddress(primaryIp ? primaryIp : "");
  // http:// reaches only a loopback address, and only when allowed; the address check
  // below still applies to it.
  if (t->http && !(kind == AddressClass::kLoopback && t->opts->allowHttpLoopback)) {
    t->refused = "insecure_url";
    return CURL_PREREQFUNC_ABORT;
  }
  const bool allowed = kind == AddressClass::kPublic ||
                       ((kind == AddressClass::kLoopback || kind == AddressClass::kPrivate) && t->opts->allowPrivate);
  if (!allowed) {
    t->refused = "address_refused";
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// The answer is read up to the cap, then the transfer ends.
std::size_t takeBody(char* /*data*/, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->bodyBytes += size * n;
  // With a cap of 4096, chunks of 3000 and 2000 bytes make 5000, so the second one ends the
  // transfer. Returning 0 makes curl report CURLE_WRITE_ERROR, and capped lets sendWebhook tell
  // this from a real failure.
  if (t->bodyBytes > t->opts->maxResponseBytes) {
    t->capped = true;
    return 0;
  }
  return size * n;
}

// curl calls this repeatedly during the transfer, and a non-zero result makes it give up with
// CURLE_ABORTED_BY_CALLBACK.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop->load() ? 1 : 0;
}

std::string errorKind(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return "timeout";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "dns";
    case CURLE_COULDNT_CONNECT:
      return "connect";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return "tls";
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return "bad_url";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return "connection";
    default:
      return "transport";
  }
}

}  // namespace

WebhookAttempt sendWebhook(const WebhookDelivery& d, const WebhookOptions& opts, std::int64_t timestampSeconds,
                           const std::atomic<bool>& stop) {
  WebhookAttempt out;
  const auto started = std::chrono::steady_clock::now();
  // Each return goes through here, so early failures carry a duration too. The steady clock keeps
  // it right when the system time is changed.
  auto finish = [&](WebhookAttempt a) {
    a.durationMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    return a;
  };
  const bool http = d.url.starts_with("http://");
  if (!d.url.starts_with("https://") && !(http && opts.allowHttpLoopback))
    return finish(WebhookAttempt{0, 0, "insecure_url"});
  auto signature = webhookSignature(d.secret, d.webhookId, timestampSeconds, d.payload);
  if (!signature) return finish(WebhookAttempt{0, 0, "bad_secret"});

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return finish(WebhookAttempt{0, 0, "transport"});
  Transfer t;
  t.opts = &opts;
  t.stop = &stop;
  t.http = http;
  curl_slist* headers = nullptr;
  // The empty "Expect:" removes a header curl may add by itself for larger bodies, which would
  // make it wait for a 100 Continue.
  for (const std::string& h : {std::string("Content-Type: application/json"), "webhook-id: " + d.webhookId,
                               "webhook-timestamp: " + std::to_string(timestampSeconds),
                               "webhook-signature: " + *signature, std::string("Expect:")})
    headers = curl_slist_append(headers, h.c_str());
  // curl keeps only a pointer to the list, so it must not be freed before the transfer is over.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, &curl_slist_free_all);

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, d.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, http ? "http" : "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // the connected address must be the endpoint's own
  // Stops curl from using signals for its time-outs, which would be a hazard in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(opts.timeoutMs));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts.timeoutMs));
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "quillpost-server webhooks");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // curl does not copy this buffer, so the payload must stay unchanged until the transfer ends.
  // The explicit size below means the body need not end at a null byte.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, d.payload.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(d.payload.size()));
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, checkConnected);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, takeBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Without this curl never calls the progress function, and the stop flag would go unnoticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  out.httpStatus = static_cast<int>(status);
  // Tested first because a refused address also ends in CURLE_ABORTED_BY_CALLBACK and would
  // otherwise be reported as "stopped".
  if (!t.refused.empty()) {
    out.errorKind = t.refused;
  } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
    out.errorKind = "stopped";
  } else if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.capped)) {
    // A write error caused by the cap does not get here; that answer is judged by its status, so a
    // 200 with a long body still succeeds.
    out.errorKind = errorKind(rc);
  } else if (status < 200 || status > 299) {
    // A redirect counts as a failure: its target is never followed.
    out.errorKind = status >= 300 && status < 400 ? "redirect" : "http_status";
  }
  return finish(out);
}

}  // namespace server
