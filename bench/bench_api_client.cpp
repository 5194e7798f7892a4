#include "bench_api_client.h"

#include <atomic>
#include <cstdio>
#include <utility>

#include "api/records.h"
#include "api/user_agent.h"
#include "util/json.h"

namespace qpbench {
namespace {

size_t keepBody(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// 32 hex digits, like the tool's own key, and never the same twice in a run.
std::string freshKey(unsigned long n) {
  static std::atomic<unsigned long> clients{0};
  thread_local unsigned long client = ++clients;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016lx%016lx", client, n);
  return buf;
}

}  // namespace

ApiClient::ApiClient(std::string base, std::string key, std::chrono::milliseconds bound)
    : easy_(curl_easy_init()),
      base_(std::move(base)),
      key_(std::move(key)),
      agent_(qp::userAgent()),
      boundMs_(static_cast<long>(bound.count())) {}

ApiClient::~ApiClient() {
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
}

ApiAnswer ApiClient::send(const std::string& to, const std::string& text) {
  qp::SendRequest req;
  req.To = {to};
  req.Text = text;
  return request("POST", "/api/v1/messages", qp::dumpCompact(qp::toJson(req)), true);
}

ApiAnswer ApiClient::request(const std::string& method, const std::string& path, const std::string& body,
                             bool idempotent) {
  ApiAnswer answer;
  if (easy_ == nullptr) {
    answer.error = "could not make a libcurl handle";
    return answer;
  }
  const std::string url = base_ + path;
  curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, boundMs_);
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, boundMs_);
  curl_easy_setopt(easy_, CURLOPT_USERAGENT, agent_.c_str());
  curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "gzip");
  if (method == "GET") {
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method == "GET" ? nullptr : method.c_str());

  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  headers = curl_slist_append(headers, body.empty() ? "Content-Type:" : "Content-Type: application/json");
  if (!key_.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + key_).c_str());
  headers = curl_slist_append(headers, "Expect:");
  if (idempotent) headers = curl_slist_append(headers, ("Idempotency-Key: " + freshKey(++sent_)).c_str());
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, keepBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &answer.body);

  CURLcode rc = curl_easy_perform(easy_);
  curl_slist_free_all(headers);
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
  if (rc != CURLE_OK) {
    answer.error = curl_easy_strerror(rc);
    return answer;
  }
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

}  // namespace qpbench
