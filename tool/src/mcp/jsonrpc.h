#pragma once
// JSON-RPC 2.0 as the agent protocol uses it: one message is a request (with
// an id), a notification (without) or a response; batches are not part of it.
#include <string>
#include <string_view>

#include "util/json.h"

namespace qp::mcp {

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

struct Incoming {
  enum class Kind { request, notification, response, invalid };
  Kind kind = Kind::invalid;
  Json id{};  // a string or an integer; null when there is none or it cannot be used
  std::string method{};
  Json params{};      // an object, or null when absent
  std::string why{};  // for an invalid message: what is wrong with it
};

// Reads one parsed message. A request's id is a string or an integer (never
// null); params, when present, is an object.
[[nodiscard]] Incoming classify(const Json& message);

[[nodiscard]] Json rpcResult(const Json& id, Json result);
[[nodiscard]] Json rpcError(const Json& id, int code, std::string_view message);
[[nodiscard]] Json rpcNotification(std::string_view method, Json params);

}  // namespace qp::mcp
