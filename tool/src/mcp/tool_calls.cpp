#include "mcp/tool_calls.h"

#include <fmt/format.h>

#include "cli/api_client.h"
#include "cli/idempotency_key.h"
#include "cli/send_text.h"
#include "cli/text_format.h"
#include "cli/text_queries.h"
#include "cli/wait_reply.h"
#include "mcp/tool_args.h"
#include "util/strings.h"
#include "util/timefmt.h"

namespace qp::mcp {
namespace {

// The server access of the saved settings and key, as the text commands load them.
std::expected<ServerAccess, ToolResult> access(const App& app) {
  auto api = apiClient(app, "");
  if (api) return std::move(*api);
  const Outcome& ended = api.error();
  if (!ended) return std::unexpected(toolFailure(ended.error()));
  return std::unexpected(toolFailure("the settings could not be read"));
}

// A time argument in the forms of `send --at`, as the server's time.
Arg<std::string> timeArg(const Json& args, std::string_view key) {
  auto text = stringArg(args, key);
  if (!text) return text;
  if (trimView(*text).empty()) return std::string();
  auto when = parseWhen(*text);
  if (!when) return std::unexpected(fmt::format("{}: {}", key, when.error().text()));
  return iso(*when);
}

ToolResult sendText(const App& app, const ToolCall& call) {
  const Json& args = call.arguments;
  auto to = stringListArg(args, "to");
  if (!to) return toolFailure(to.error());
  if (to->empty()) return toolFailure("add a recipient in to");
  auto text = stringArg(args, "text");
  if (!text) return toolFailure(text.error());
  if (trimView(*text).empty()) return toolFailure("add the message in text");
  auto at = timeArg(args, "at");
  if (!at) return toolFailure(at.error());
  auto device = stringArg(args, "device");
  if (!device) return toolFailure(device.error());
  auto key = stringArg(args, "idempotency_key");
  if (!key) return toolFailure(key.error());
  if (jsonMember(args, "idempotency_key") != nullptr && !usableIdempotencyKey(*key)) {
    return toolFailure("idempotency_key is 1 to 255 letters, digits or punctuation, without spaces");
  }

  auto api = access(app);
  if (!api) return api.error();
  if (key->empty()) {
    auto made = randomIdempotencyKey();
    if (!made) return toolFailure(Failure{.error = made.error()});
    *key = std::move(*made);
  }
  SendRequest request{.To = *to, .Text = *text, .DeviceID = trim(*device), .ScheduledAt = *at};
  auto reply = qp::sendText(*api, request, *key, call.stop);
  if (!reply) return toolFailure(reply.error());
  return toolSuccess(toJson(*reply), sendSummary(*reply));
}

ToolResult listMessages(const App& app, const ToolCall& call) {
  const Json& args = call.arguments;
  MessageFilter filter;
  for (auto [key, member] : {std::pair{"contact", &filter.contact}, std::pair{"status", &filter.status},
                             std::pair{"device", &filter.device}, std::pair{"direction", &filter.direction}}) {
    auto value = stringArg(args, key);
    if (!value) return toolFailure(value.error());
    *member = trim(*value);
  }
  if (!filter.direction.empty() && filter.direction != "inbound" && filter.direction != "outbound") {
    return toolFailure("direction is inbound or outbound");
  }
  auto since = timeArg(args, "since");
  if (!since) return toolFailure(since.error());
  filter.since = *since;
  auto limit = intArg(args, "limit", 20, 1, 100);
  if (!limit) return toolFailure(limit.error());
  filter.limit = *limit;
  auto api = access(app);
  if (!api) return api.error();
  auto reply = qp::listMessages(*api, filter, call.stop);
  if (!reply) return toolFailure(reply.error());
  return toolSuccess(toJson(*reply), messagesTable(*reply));
}

ToolResult getMessage(const App& app, const ToolCall& call) {
  auto id = stringArg(call.arguments, "id");
  if (!id) return toolFailure(id.error());
  std::string msgId = trim(*id);
  if (!startsWith(msgId, "msg_")) return toolFailure("give one message id (msg_...) in id");
  auto api = access(app);
  if (!api) return api.error();
  auto reply = qp::getMessage(*api, msgId, call.stop);
  if (!reply) return toolFailure(reply.error());
  return toolSuccess(toJson(*reply), messageDetails(reply->Message));
}

ToolResult waitForReply(const App& app, const ToolCall& call) {
  const Json& args = call.arguments;
  auto contact = stringArg(args, "contact");
  if (!contact) return toolFailure(contact.error());
  if (trimView(*contact).empty()) return toolFailure("add the phone number in contact");
  auto timeout = intArg(args, "timeout", 120, 1, 3600);
  if (!timeout) return toolFailure(timeout.error());
  WaitRequest request{.contact = *contact, .timeout = std::chrono::seconds(*timeout)};
  auto since = stringArg(args, "since");
  if (!since) return toolFailure(since.error());
  if (trim(*since) == "now") {
    request.since = nowTime();
  } else if (!trimView(*since).empty()) {
    auto when = parseWhen(*since);
    if (!when) return toolFailure(fmt::format("since: {}", when.error().text()));
    request.since = *when;
  }
  auto api = access(app);
  if (!api) return api.error();
  WaitHooks hooks;
  if (call.progress) {
    hooks.polled = [&](std::chrono::steady_clock::duration waited) {
      auto seconds = std::chrono::duration<double>(waited).count();
      call.progress(seconds, static_cast<double>(*timeout),
                    fmt::format("No reply from {} yet after {}s.", *contact, static_cast<long long>(seconds)));
    };
  }
  auto result = qp::waitForReply(*api, request, call.stop, hooks);
  if (!result) return toolFailure(result.error());
  switch (result->end) {
    case WaitResult::End::interrupted:
      return toolCancelled();
    case WaitResult::End::timedOut:
      return toolSuccess(waitJson(*result), noReplySentence(*contact, request.timeout));
    case WaitResult::End::replied:
      break;
  }
  return toolSuccess(waitJson(*result), replyLines(result->messages));
}

ToolResult listDevices(const App& app, const ToolCall& call) {
  auto api = access(app);
  if (!api) return api.error();
  auto reply = qp::listDevices(*api, call.stop);
  if (!reply) return toolFailure(reply.error());
  return toolSuccess(toJson(*reply), devicesTable(*reply));
}

}  // namespace

ToolResult callTool(const App& app, const ToolCall& call) {
  if (call.name == "send_text") return sendText(app, call);
  if (call.name == "list_messages") return listMessages(app, call);
  if (call.name == "get_message") return getMessage(app, call);
  if (call.name == "wait_for_reply") return waitForReply(app, call);
  if (call.name == "list_devices") return listDevices(app, call);
  return toolFailure(fmt::format("there is no tool named {}", quote(call.name)));
}

}  // namespace qp::mcp
