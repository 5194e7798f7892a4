#include "mcp/jsonrpc.h"

namespace qp::mcp {
namespace {

bool usableId(const Json& id) { return id.is_string() || id.is_number_integer(); }

}  // namespace

Incoming classify(const Json& message) {
  Incoming in;
  if (message.is_array()) {
    in.why = "batches are not supported; send one message at a time";
    return in;
  }
  if (!message.is_object()) {
    in.why = "a message is a JSON object";
    return in;
  }
  const Json* id = jsonMember(message, "id");
  if (id != nullptr && usableId(*id)) in.id = *id;
  if (jsonString(message, "jsonrpc") != "2.0") {
    in.why = "\"jsonrpc\" must be \"2.0\"";
    return in;
  }
  const Json* method = jsonMember(message, "method");
  if (method == nullptr) {
    if (id != nullptr && (jsonMember(message, "result") != nullptr || jsonMember(message, "error") != nullptr)) {
      in.kind = Incoming::Kind::response;
      return in;
    }
    in.why = "a request needs a \"method\"";
    return in;
  }
  if (!method->is_string()) {
    in.why = "\"method\" must be a string";
    return in;
  }
  in.method = method->get<std::string>();
  if (const Json* params = jsonMember(message, "params"); params != nullptr && !params->is_null()) {
    if (!params->is_object()) {
      in.why = "\"params\" must be an object";
      return in;
    }
    in.params = *params;
  }
  if (id == nullptr) {
    in.kind = Incoming::Kind::notification;
    return in;
  }
  if (!usableId(*id)) {
    in.why = "\"id\" must be a string or an integer";
    return in;
  }
  in.kind = Incoming::Kind::request;
  return in;
}

Json rpcResult(const Json& id, Json result) {
  Json j = Json::object();
  j["jsonrpc"] = "2.0";
  j["id"] = id;
  j["result"] = std::move(result);
  return j;
}

Json rpcError(const Json& id, int code, std::string_view message) {
  Json j = Json::object();
  j["jsonrpc"] = "2.0";
  j["id"] = id;
  j["error"] = Json{{"code", code}, {"message", std::string(message)}};
  return j;
}

Json rpcNotification(std::string_view method, Json params) {
  Json j = Json::object();
  j["jsonrpc"] = "2.0";
  j["method"] = std::string(method);
  j["params"] = std::move(params);
  return j;
}

}  // namespace qp::mcp
