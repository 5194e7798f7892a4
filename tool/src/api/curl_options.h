#pragma once
// The libcurl options a request's safety rests on (its protocols, redirects,
// TLS verification and time limits). A libcurl too old to know one answers
// with an error and carries on without it; such a refusal must stop the request.

#include <curl/curl.h>

#include "util/error.h"

namespace qp {

// Sets options on one easy handle and keeps the first refusal for check().
class RequiredOptions {
 public:
  explicit RequiredOptions(CURL* easy) : easy_(easy) {}

  template <typename T>
  RequiredOptions& set(CURLoption option, T value) {
    CURLcode code = curl_easy_setopt(easy_, option, value);
    if (code != CURLE_OK && refusal_ == CURLE_OK) {
      refusal_ = code;
      refused_ = option;
    }
    return *this;
  }

  // Fails when an option was refused, naming the first one, this libcurl's
  // version and curl's reason ("this libcurl (7.68.0) refused the option
  // PROXY_SSL_VERIFYPEER (An unknown option was passed in to libcurl); nothing
  // was sent").
  [[nodiscard]] Status check() const;

 private:
  CURL* easy_;
  CURLcode refusal_ = CURLE_OK;
  CURLoption refused_{};
};

}  // namespace qp
