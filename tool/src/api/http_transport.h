#pragma once
// The libcurl layer shared by the server client and the streaming reader: one
// place for the transport settings, and a transfer loop that a stop token ends
// at once (not at curl's next progress tick).

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "util/error.h"

namespace qp {

inline constexpr long kConnectTimeoutMs = 10'000;  // covers the TLS handshake too
inline constexpr long kKeepAliveSeconds = 30;
inline constexpr long kIdleConnectionSeconds = 90;
inline constexpr long kIdleConnectionsPerHost = 4;
inline constexpr long kMaxRedirects = 10;

// curl_global_init exactly once, before any handle is made.
void ensureCurlReady();

// "quillpost/<version> (macOS; <arch>)".
[[nodiscard]] std::string userAgent();

// Applies the transport settings every request shares: proxy from the
// environment (never for loopback), connect and keep-alive times, HTTP/2 on
// TLS, redirects, http/https only, connection reuse limits.
void applyTransportSettings(CURL* easy, const std::string& url);

// The host of a URL as people write it: the name, with ":port" when the URL
// gives one; the URL itself when it does not parse.
[[nodiscard]] std::string hostOf(const std::string& url);

// Owns a curl_slist.
struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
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
[[nodiscard]] TransferOutcome runTransfer(std::stop_token stop, CURLM* multi, CURL* easy);

// The cause of a failed transfer as an error value: the transport's own
// words (curl's error buffer when it has one), never the method or the URL.
[[nodiscard]] Error transportError(CURLcode code, const char* errorBuffer);

}  // namespace qp
