#pragma once
// The failure of one request as the client sees it: an HTTP status and the error object.

#include <expected>
#include <string>

namespace server {

struct ApiError {
  int status = 500;
  std::string code;
  std::string message;
};

template <class T>
using Outcome = std::expected<T, ApiError>;

inline std::unexpected<ApiError> apiError(int status, std::string code, std::string message) {
  return std::unexpected(ApiError{status, std::move(code), std::move(message)});
}

inline std::unexpected<ApiError> badRequest(std::string message) {
  return apiError(400, "invalid_request", std::move(message));
}

inline std::unexpected<ApiError> notFound(std::string message) {
  return apiError(404, "not_found", std::move(message));
}

}  // namespace server
