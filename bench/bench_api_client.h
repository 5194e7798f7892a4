#pragma once
// One keep-alive HTTP connection for the server benchmarks: a libcurl easy
// handle kept across requests, sending what `quillpost send` sends (the same
// headers, a fresh Idempotency-Key each time). Every request is bounded.

#include <curl/curl.h>

#include <chrono>
#include <string>

namespace qpbench {

struct ApiAnswer {
  long status = 0;  // 0: no answer; `error` says why
  std::string body;
  std::string error;
};

class ApiClient {
 public:
  // `base` is "http://127.0.0.1:PORT"; `key` an API key (empty: no Authorization).
  ApiClient(std::string base, std::string key, std::chrono::milliseconds bound = std::chrono::seconds(10));
  ~ApiClient();
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  // POST /api/v1/messages with the body a send of `text` to `to` makes.
  ApiAnswer send(const std::string& to, const std::string& text);
  // Any request; `body` is sent as JSON when not empty.
  ApiAnswer request(const std::string& method, const std::string& path, const std::string& body = {},
                    bool idempotent = false);

 private:
  CURL* easy_ = nullptr;
  std::string base_;
  std::string key_;
  std::string agent_;
  long boundMs_;
  unsigned long sent_ = 0;
};

}  // namespace qpbench
