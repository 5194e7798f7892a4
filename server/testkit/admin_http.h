#pragma once
// The test kit's own plain HTTP client (libcurl, so it links with any C++
// standard library): one request to 127.0.0.1 (http, or https with a CA file), bounded by the given timeouts.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost::testkit {

struct HttpAnswer {
  int status = 0;  // 0: no answer; `error` says why
  std::string body;
  std::string error;
};

struct HttpRequest {
  std::string method = "GET";        // "GET", "POST" or "DELETE"
  std::string path;                  // with its query, e.g. "/_admin/requests?path=%2Fapi"
  std::string body;                  // sent as application/json unless the method is GET
  std::string bearer;                // sent as "Authorization: Bearer ..." when not empty
  std::vector<std::string> headers;  // more "Name: value" lines
  // Set: https, trusting this CA file (PEM) only.
  std::string caFile;
  std::chrono::seconds connectTimeout{5};
  std::chrono::seconds timeout{30};
};

HttpAnswer localRequest(int port, const HttpRequest& request);

// `text` escaped for a query value.
std::string queryEscape(std::string_view text);

}  // namespace quillpost::testkit
