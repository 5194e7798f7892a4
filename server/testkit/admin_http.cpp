/*
 * Sends one blocking HTTP request through libcurl and returns its status and body, or an error
 * text. Each call has its own handle and header list, held by unique_ptrs so that every return
 * path frees them. Only a transport failure leaves the status at 0; a 404 or 500 is an ordinary
 * answer with its body kept. The path goes out as given, so callers escape query values with
 * queryEscape() first.
 */
#include "admin_http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace quillpost::testkit {
namespace {

struct CurlFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Returning anything but the full byte count would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

CURL* newHandle() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return curl_easy_init();
}

}  // namespace

HttpAnswer localRequest(int port, const HttpRequest& request) {
  HttpAnswer answer;
  std::unique_ptr<CURL, CurlFree> h(newHandle());
  if (!h) {
    answer.error = "cannot start a libcurl request";
    return answer;
  }
  // libcurl keeps a pointer to this list, not a copy, so it has to live until the transfer is
  // over.
  std::unique_ptr<curl_slist, CurlFree> headers;
  const std::string url = (request.caFile.empty() ? "http://" : "https://") + std::string("127.0.0.1:") +
                          std::to_string(port) + request.path;
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  if (!request.caFile.empty()) curl_easy_setopt(h.get(), CURLOPT_CAINFO, request.caFile.c_str());
  // The server is local: no proxy from the environment may stand in between.
  curl_easy_setopt(h.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connectTimeout.count()));
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &answer.body);
  auto addHeader = [&](const std::string& line) {
    curl_slist* list = curl_slist_append(headers.get(), line.c_str());
    // Appending returns the unchanged head once the list exists. Resetting to that same pointer
    // would free the list still in use.
    if (!headers) headers.reset(list);
  };
  if (!request.bearer.empty()) addHeader("Authorization: Bearer " + request.bearer);
  for (const std::string& line : request.headers) addHeader(line);
  if (request.method != "GET") {
    addHeader("Content-Type: application/json");
    // No "Expect: 100-continue" pause before a larger body.
    addHeader("Expect:");
    // This option makes the request a POST and keeps only the pointer, so request.body must stay
    // unchanged during the call. The explicit size lets a body contain NUL bytes.
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    if (request.method != "POST") curl_easy_setopt(h.get(), CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (headers) curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());
  if (CURLcode rc = curl_easy_perform(h.get()); rc != CURLE_OK) {
    // A transfer cut off midway may have stored part of a body already.
    answer.body.clear();
    answer.error = curl_easy_strerror(rc);
    return answer;
  }
  long status = 0;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
  answer.status = static_cast<int>(status);
  return answer;
}

std::string queryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes above 0x7F from becoming negative table indexes. A slash (0x2F)
  // becomes %2F, a space %20, and each byte of a UTF-8 character gets its own escape.
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace quillpost::testkit
