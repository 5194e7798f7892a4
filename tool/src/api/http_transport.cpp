#include "api/http_transport.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include "api/curl_options.h"
#include "api/user_agent.h"
#include "util/stop_token.h"
#include "util/strings.h"

namespace qp {
namespace {

std::string firstEnv(const char* upper, const char* lower) {
  std::string v = getEnv(upper);
  if (v.empty()) v = getEnv(lower);
  return v;
}

// Loopback never goes through a proxy: a proxy cannot reach this machine's
// own services, and tests talk to a local server.
bool isLoopbackHost(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  host = toLower(host);
  if (host == "localhost" || endsWith(host, ".localhost")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

struct UrlParts {
  std::string scheme;
  std::string host;  // as in the URL: an IPv6 address keeps its brackets
  std::string port;  // empty when the URL names none
};

UrlParts urlParts(const std::string& url) {
  UrlParts parts;
  CURLU* u = curl_url();
  if (u == nullptr) return parts;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* s = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK) parts.scheme = toLower(s);
    curl_free(s);
    char* h = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK) parts.host = h;
    curl_free(h);
    char* p = nullptr;
    if (curl_url_get(u, CURLUPART_PORT, &p, 0) == CURLUE_OK && p != nullptr) parts.port = p;
    curl_free(p);
  }
  curl_url_cleanup(u);
  return parts;
}

}  // namespace

void ensureCurlReady() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void HeaderList::add(const std::string& line) {
  if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    refused = true;
    return;
  }
  curl_slist* grown = curl_slist_append(list, line.c_str());
  if (grown == nullptr) {
    outOfMemory = true;
    return;
  }
  list = grown;
}

Status HeaderList::check() const {
  if (refused) return fail("a request header holds a line break; nothing was sent");
  if (outOfMemory) return fail("could not make an HTTP request");
  return {};
}

Status applyTransportSettings(CURL* easy, const std::string& url) {
  UrlParts parts = urlParts(url);
  RequiredOptions protocols(easy);
  protocols.set(CURLOPT_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_REDIR_PROTOCOLS_STR, parts.scheme == "https" ? "https" : "http,https");
  if (!protocols.check()) {
    return fail(fmt::format("this libcurl ({}) cannot limit requests to http and https; it needs 7.85 or later",
                            curl_version_info(CURLVERSION_NOW)->version));
  }

  // The proxy variables are read here rather than left to curl, so that the
  // upper-case HTTP_PROXY counts too and loopback is always direct.
  std::string proxy;
  if (!isLoopbackHost(parts.host)) {
    proxy = parts.scheme == "https" ? firstEnv("HTTPS_PROXY", "https_proxy") : firstEnv("HTTP_PROXY", "http_proxy");
  }
  std::string noProxy = proxy.empty() ? "" : firstEnv("NO_PROXY", "no_proxy");

  RequiredOptions required(easy);
  required.set(CURLOPT_URL, url.c_str())
      .set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_FOLLOWLOCATION, 1L)
      .set(CURLOPT_MAXREDIRS, kMaxRedirects)
      .set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs)
      .set(CURLOPT_SSL_VERIFYPEER, 1L)
      .set(CURLOPT_SSL_VERIFYHOST, 2L)
      .set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L)
      .set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L)
      .set(CURLOPT_PROXY, proxy.c_str());  // "" means direct
  if (!noProxy.empty()) required.set(CURLOPT_NOPROXY, noProxy.c_str());
  if (auto st = required.check(); !st) return st;

  // Connection reuse and the protocol version only tune speed: an older
  // libcurl without them still makes a sound request.
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, kIdleConnectionsPerHost);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent().c_str());
  return {};
}

std::string hostOf(const std::string& url) {
  UrlParts parts = urlParts(url);
  if (parts.host.empty()) return url;
  return parts.port.empty() ? parts.host : parts.host + ":" + parts.port;
}

bool requestSent(CURL* easy) {
  long requestBytes = 0;
  if (curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestBytes) != CURLE_OK) return true;  // unknown: assume sent
  return requestBytes > 0;
}

MultiPool::~MultiPool() {
  for (CURLM* m : idle_) curl_multi_cleanup(m);
}

CURLM* MultiPool::take() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      CURLM* m = idle_.back();
      idle_.pop_back();
      return m;
    }
  }
  ensureCurlReady();
  CURLM* m = curl_multi_init();
  if (m != nullptr) curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, kIdleConnectionsPerHost);
  return m;
}

void MultiPool::give(CURLM* multi) {
  if (multi == nullptr) return;
  std::lock_guard lock(mu_);
  if (idle_.size() < static_cast<size_t>(kIdleConnectionsPerHost)) {
    idle_.push_back(multi);
    return;
  }
  curl_multi_cleanup(multi);
}

TransferOutcome runTransfer(StopToken stop, CURLM* multi, CURL* easy) {
  TransferOutcome out;
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    out.code = CURLE_FAILED_INIT;
    return out;
  }
  bool finished = false;
  {
    StopCallback wake(stop, [multi] { curl_multi_wakeup(multi); });
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        out.code = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
          out.code = msg->data.result;
          finished = true;
        }
      }
      if (finished) break;
      if (stop.stop_requested()) {
        out.cancelled = true;
        break;
      }
      // The wait is bounded so that curl's own timers are served even when
      // it asks for no socket activity.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
  curl_multi_remove_handle(multi, easy);
  return out;
}

std::string localTlsHint(CURLcode code, const std::string& url) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      break;
    default:
      return {};
  }
  UrlParts parts = urlParts(url);
  if (parts.scheme != "https" || !isLoopbackHost(parts.host)) return {};
  std::string shown = parts.host;
  if (!parts.port.empty()) shown += ":" + parts.port;
  return fmt::format("use http://{} for a server on this computer", shown);
}

Error transportError(CURLcode code, const char* errorBuffer) {
  std::string text = (errorBuffer != nullptr && errorBuffer[0] != '\0') ? std::string(errorBuffer)
                                                                        : std::string(curl_easy_strerror(code));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return makeError(code == CURLE_OPERATION_TIMEDOUT ? ErrorKind::timeout : ErrorKind::plain, text);
}

}  // namespace qp
