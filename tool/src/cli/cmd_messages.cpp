// messages and status: list texts, or show one with its history.
#include <fmt/format.h>

#include "api/records.h"
#include "cli/api_client.h"
#include "cli/command.h"
#include "cli/text_queries.h"
#include "cli/text_usage.h"
#include "util/signals.h"
#include "util/strings.h"

namespace qp {

Outcome cmdMessages(App& app, const Args& args) {
  auto flags = newFlags("messages");
  std::string contact, direction, status, device, server;
  long long limit = 20;
  bool json = false;
  flags->stringFlag("contact", &contact);
  flags->stringFlag("direction", &direction);
  flags->stringFlag("status", &status);
  flags->stringFlag("device", &device);
  flags->intFlag("limit", &limit);
  flags->boolFlag("json", &json);
  flags->stringFlag("server", &server);
  auto parsed = parseArgs(app, *flags, messagesUsage(), args);
  if (!parsed) return parsed.error();
  if (!parsed->empty()) return usageFailure("unexpected " + quote(parsed->front()), messagesUsage());
  if (!direction.empty() && direction != "inbound" && direction != "outbound") {
    return usageFailure("--direction is inbound or outbound");
  }
  if (limit < 1 || limit > 100) return usageFailure("--limit is 1 to 100");
  auto api = apiClient(app, server);
  if (!api) return api.error();

  MessageFilter filter{.contact = contact, .direction = direction, .status = status, .device = device, .limit = limit};
  SignalStop interrupt;
  auto reply = listMessages(*api, filter, interrupt.token());
  if (!reply) return failed(std::move(reply.error()));
  return reportEither(
      app, [&] { return toJson(*reply); }, [&] { return messagesTable(*reply); });
}

Outcome cmdStatus(App& app, const Args& args) {
  auto flags = newFlags("status");
  std::string server;
  bool json = false;
  flags->boolFlag("json", &json);
  flags->stringFlag("server", &server);
  auto parsed = parseArgs(app, *flags, statusUsage(), args);
  if (!parsed) return parsed.error();
  if (parsed->size() != 1 || !startsWith(parsed->front(), "msg_")) {
    return usageFailure("give one message id (msg_...)", statusUsage());
  }
  const std::string& id = parsed->front();
  auto api = apiClient(app, server);
  if (!api) return api.error();
  SignalStop interrupt;
  auto reply = getMessage(*api, id, interrupt.token());
  if (!reply) return failed(std::move(reply.error()));
  return reportEither(
      app, [&] { return toJson(*reply); }, [&] { return messageDetails(reply->Message); });
}

}  // namespace qp
