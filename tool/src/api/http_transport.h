#pragma once
// The libcurl layer shared by the server client and the streaming reader: one
// place for the transport settings, and a transfer loop that a stop token ends
// at once (not at curl's next progress tick).

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/stop_token.h"

namespace qp {

inline constexpr long kConnectTimeoutMs = 10'000;  // covers the TLS handshake too
inline constexpr long kKeepAliveSeconds = 30;
inline constexpr long kIdleConnectionSeconds = 90;
inline constexpr long kIdleConnectionsPerHost = 4;
inline constexpr long kMaxRedirects = 10;

// curl_global_init exactly once, before any handle is made.
void ensureCurlReady();

// Applies the transport settings every request shares: proxy from the
// environment (never for loopback), connect and keep-alive times, HTTP/2 on
// TLS, http/https only, connection reuse limits. Redirects that curl follows
// (the server client turns that off and follows by its own rules) stay on
// https when the URL is https; TLS certificates and host names are verified.
// An error when this libcurl refuses the protocol settings (they need 7.85 or
// later) or any other setting that safety rests on: nothing may be sent then.
[[nodiscard]] Status applyTransportSettings(CURL* easy, const std::string& url);

// The host of a URL as people write it: the name, with ":port" when the URL
// gives one; the URL itself when it does not parse.
[[nodiscard]] std::string hostOf(const std::string& url);

// Owns a curl_slist. A header line holding a CR, LF or NUL is never added (it
// would end the header early and let the rest pose as more headers); check()
// then fails, and the request must not be sent.
struct HeaderList {
  curl_slist* list = nullptr;
  bool refused = false;
  bool outOfMemory = false;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line);
  [[nodiscard]] Status check() const;
};

// Multi handles kept between requests of one client, so that their connection
// caches (and so the open connections) are reused. A request borrows one for
// its duration; concurrent requests borrow different ones.
class MultiPool {
 public:
  MultiPool() = default;
  MultiPool(const MultiPool&) = delete;
  MultiPool& operator=(const MultiPool&) = delete;
  ~MultiPool();
  [[nodiscard]] CURLM* take();
  void give(CURLM* multi);

 private:
  std::mutex mu_;
  std::vector<CURLM*> idle_;
};

struct TransferOutcome {
  CURLcode code = CURLE_OK;
  bool cancelled = false;
};

// Whether any byte of the request went out on the handle's last transfer. Before
// that, nothing can have reached the server and a retry is safe.
[[nodiscard]] bool requestSent(CURL* easy);

// Runs one easy handle to its end on the given multi handle. A stop request
// wakes the wait at once and abandons the transfer.
[[nodiscard]] TransferOutcome runTransfer(StopToken stop, CURLM* multi, CURL* easy);

// For a TLS failure on https to this computer, most likely a plain-http
// server reached by "localhost:PORT" (which becomes https), the hint
// "use http://HOST:PORT for a server on this computer"; otherwise empty.
[[nodiscard]] std::string localTlsHint(CURLcode code, const std::string& url);

// The cause of a failed transfer as an error value: the transport's own
// words (curl's error buffer when it has one), never the method or the URL.
[[nodiscard]] Error transportError(CURLcode code, const char* errorBuffer);

}  // namespace qp
