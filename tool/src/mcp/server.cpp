#include "mcp/server.h"

#include <fmt/format.h>

#include <vector>

#include "config/build_settings.h"
#include "mcp/jsonrpc.h"
#include "mcp/tool_calls.h"
#include "mcp/tool_defs.h"
#include "relay/signal_mask.h"
#include "util/utf8.h"

namespace qp::mcp {
namespace {

std::string negotiate(const Json& params) {
  std::string asked = jsonString(params, "protocolVersion");
  for (std::string_view v : kProtocolVersions) {
    if (v == asked) return asked;
  }
  return std::string(std::end(kProtocolVersions)[-1]);
}

Json initializeResult(const std::string& version) {
  Json r = Json::object();
  r["protocolVersion"] = version;
  r["capabilities"] = Json{{"tools", {{"listChanged", false}}}};
  r["serverInfo"] = Json{{"name", "quillpost"}, {"title", "Quillpost"}, {"version", kVersion}};
  r["instructions"] =
      "Send and read texts through the user's own phone number. Pass an idempotency_key to send_text and reuse it "
      "when you retry; wait_for_reply waits for the contact to text back.";
  return r;
}

bool usableProgressToken(const Json& token) { return token.is_string() || token.is_number_integer(); }

}  // namespace

Server::Server(const App& app, Sink sink) : app_(app), sink_(std::move(sink)) {}

Server::~Server() { stopAll(); }

std::string Server::protocolVersion() const {
  std::lock_guard lock(mu_);
  return version_;
}

void Server::send(const Json& message) {
  std::lock_guard lock(sendMu_);
  sink_(message);
}

void Server::refuse(int code, std::string_view message) { send(rpcError(nullptr, code, message)); }

void Server::handleLine(std::string_view line) {
  if (auto bad = firstInvalidUtf8(line)) {
    refuse(kParseError, fmt::format("Parse error: the message is not valid UTF-8 (at byte {})", *bad));
    return;
  }
  auto parsed = parseJson(line);
  if (!parsed) {
    refuse(kParseError, "Parse error: " + parsed.error().text());
    return;
  }
  handle(*parsed);
}

void Server::handle(const Json& message) {
  reapFinished();
  Incoming in = classify(message);
  switch (in.kind) {
    case Incoming::Kind::invalid:
      send(rpcError(in.id, kInvalidRequest, "Invalid request: " + in.why));
      return;
    case Incoming::Kind::response:
      return;  // this server sends no requests, so no answer is awaited
    case Incoming::Kind::notification:
      notification(in.method, in.params);
      return;
    case Incoming::Kind::request:
      request(in.id, in.method, in.params);
      return;
  }
}

void Server::request(const Json& id, const std::string& method, const Json& params) {
  if (method == "initialize") {
    if (!params.is_object() || !jsonMember(params, "protocolVersion")) {
      send(rpcError(id, kInvalidParams, "Invalid params: initialize needs \"protocolVersion\""));
      return;
    }
    std::string version = negotiate(params);
    {
      std::lock_guard lock(mu_);
      version_ = version;
    }
    send(rpcResult(id, initializeResult(version)));
  } else if (method == "ping") {
    send(rpcResult(id, Json::object()));
  } else if (method == "tools/list") {
    send(rpcResult(id, Json{{"tools", toolDefinitions()}}));
  } else if (method == "tools/call") {
    startCall(id, params);
  } else {
    send(rpcError(id, kMethodNotFound, "Method not found: " + method));
  }
}

void Server::notification(const std::string& method, const Json& params) {
  if (method != "notifications/cancelled") return;  // initialized and the rest need nothing
  const Json* id = jsonMember(params, "requestId");
  if (id == nullptr) return;
  std::shared_ptr<Call> call;
  {
    std::lock_guard lock(mu_);
    auto it = running_.find(id->dump());
    if (it == running_.end()) return;  // finished already, or never known
    call = it->second;
    call->cancelled = true;
  }
  call->stop.request_stop();
}

void Server::startCall(const Json& id, const Json& params) {
  std::string name = jsonString(params, "name");
  if (name.empty() || !knownTool(name)) {
    send(rpcError(id, kInvalidParams,
                  name.empty() ? std::string("Invalid params: tools/call needs \"name\"") : "Unknown tool: " + name));
    return;
  }
  if (const Json* args = jsonMember(params, "arguments"); args != nullptr && !args->is_null() && !args->is_object()) {
    send(rpcError(id, kInvalidParams, "Invalid params: \"arguments\" must be an object"));
    return;
  }
  auto call = std::make_shared<Call>();
  call->tool = name;
  {
    std::lock_guard lock(mu_);
    if (running_.contains(id.dump())) {
      send(rpcError(id, kInvalidRequest, "Invalid request: a request with this id is still running"));
      return;
    }
    if (running_.size() >= kMaxRunningCalls) {
      send(rpcError(id, kInternalError,
                    fmt::format("{} calls are running already; try again when one ends", kMaxRunningCalls)));
      return;
    }
    running_[id.dump()] = call;
    // The signals stay with the thread that waits for them.
    withStopSignalsBlocked(
        [&] { call->thread = JoiningThread([this, call, id, params] { runCall(call, id, params); }); });
  }
}

void Server::runCall(const std::shared_ptr<Call>& call, const Json& id, const Json& params) {
  const Json* args = jsonMember(params, "arguments");
  const Json arguments = (args != nullptr && args->is_object()) ? *args : Json::object();
  ToolCall toolCall{.name = call->tool, .arguments = arguments, .stop = call->stop.get_token()};
  const Json* meta = jsonMember(params, "_meta");
  const Json* token = meta != nullptr ? jsonMember(*meta, "progressToken") : nullptr;
  double last = -1;
  if (token != nullptr && usableProgressToken(*token)) {
    toolCall.progress = [this, token = *token, &last](double progress, double total, const std::string& message) {
      if (progress <= last) return;  // progress only ever rises
      last = progress;
      send(rpcNotification(
          "notifications/progress",
          Json{{"progressToken", token}, {"progress", progress}, {"total", total}, {"message", message}}));
    };
  }
  ToolResult result = callTool(app_, toolCall);
  bool cancelled = false;
  {
    std::lock_guard lock(mu_);
    cancelled = call->cancelled;
  }
  // A cancelled request gets no answer; a call stopped for another reason
  // (the server is going away) is told as interrupted.
  if (!cancelled) {
    if (result.cancelled) result = toolFailure("interrupted: the server is stopping");
    send(rpcResult(id, toolResultJson(result)));
  }
  std::lock_guard lock(mu_);
  if (auto it = running_.find(id.dump()); it != running_.end() && it->second == call) {
    finished_.push_back(call);
    running_.erase(it);
  }
}

void Server::reapFinished() {
  std::list<std::shared_ptr<Call>> done;
  {
    std::lock_guard lock(mu_);
    done.swap(finished_);
  }
  for (auto& call : done) {
    if (call->thread.joinable()) call->thread.join();
  }
}

void Server::finish() {
  std::vector<std::shared_ptr<Call>> calls;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, call] : running_) calls.push_back(call);
  }
  for (auto& call : calls) {
    if (call->tool == "wait_for_reply") call->stop.request_stop();
  }
  for (auto& call : calls) {
    if (call->thread.joinable()) call->thread.join();
  }
  reapFinished();
}

void Server::stopAll() {
  std::vector<std::shared_ptr<Call>> calls;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, call] : running_) calls.push_back(call);
  }
  for (auto& call : calls) call->stop.request_stop();
  for (auto& call : calls) {
    if (call->thread.joinable()) call->thread.join();
  }
  reapFinished();
}

}  // namespace qp::mcp
