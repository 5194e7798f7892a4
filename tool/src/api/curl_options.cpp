#include "api/curl_options.h"

#include <fmt/format.h>

namespace qp {
namespace {

std::string optionName(CURLoption option) {
  const curl_easyoption* known = curl_easy_option_by_id(option);
  if (known != nullptr && known->name != nullptr) return known->name;
  return fmt::format("number {}", static_cast<int>(option));
}

}  // namespace

Status RequiredOptions::check() const {
  if (refusal_ == CURLE_OK) return {};
  return fail(fmt::format("this libcurl ({}) refused the option {} ({}); nothing was sent",
                          curl_version_info(CURLVERSION_NOW)->version, optionName(refused_),
                          curl_easy_strerror(refusal_)));
}

}  // namespace qp
