// messages and status: list texts, or show one with its history.
#include <fmt/format.h>

#include "api/query.h"
#include "api/records.h"
#include "cli/api_client.h"
#include "cli/command.h"
#include "cli/text_format.h"
#include "cli/text_usage.h"
#include "util/columns.h"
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

  Query query;
  setIf(query, "contact", contact);
  setIf(query, "direction", direction);
  setIf(query, "status", status);
  setIf(query, "deviceId", device);
  query["limit"] = std::to_string(limit);
  SignalStop interrupt;
  MessageList reply;
  if (auto st = api->client.doRequest(interrupt.token(), "GET", "/messages?" + encodeQuery(query), nullptr, reply);
      !st) {
    return failed(st.error());
  }
  if (reply.Messages.empty()) return Report{.json = toJson(reply), .text = "No texts match.\n"};
  std::string table = "TIME\tDIR\tCONTACT\tSTATUS\tTEXT\n";
  for (const auto& m : reply.Messages) {
    std::string state = cell(m.Status);
    if (m.Status == "failed" && !m.Error.empty()) state = "failed (" + oneLine(m.Error, 40) + ")";
    table += fmt::format("{}\t{}\t{}\t{}\t{}\n", cell(shortTime(m.CreatedAt)), m.Direction == "inbound" ? "in" : "out",
                         cell(m.Contact), state, oneLine(m.Text, 60));
  }
  return Report{.json = toJson(reply), .text = alignColumns(table)};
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
  OneMessage reply;
  if (auto st = api->client.doRequest(interrupt.token(), "GET", "/messages/" + escapePathSegment(id), nullptr, reply);
      !st) {
    return failed(st.error());
  }

  const Message& m = reply.Message;
  std::string table;
  table += fmt::format("Text\t{} ({} {})\n", cell(m.ID), m.Direction == "inbound" ? "from" : "to", cell(m.Contact));
  table += fmt::format("Status\t{}\n", cell(m.Status));
  const std::pair<const char*, const std::string*> times[] = {{"Created", &m.CreatedAt}, {"Scheduled", &m.ScheduledAt},
                                                              {"Sent", &m.SentAt},       {"Delivered", &m.DeliveredAt},
                                                              {"Failed", &m.FailedAt},   {"Received", &m.ReceivedAt}};
  for (const auto& [label, value] : times) {
    if (!value->empty()) table += fmt::format("{}\t{}\n", label, cell(localTime(*value)));
  }
  if (!m.Error.empty()) table += fmt::format("Error\t{}\n", cell(m.Error));
  if (!m.DeviceName.empty()) table += fmt::format("Device\t{}\n", cell(m.DeviceName));
  table += fmt::format("Message\t{}\n", oneLine(m.Text, 200));
  return Report{.json = toJson(reply), .text = alignColumns(table)};
}

}  // namespace qp
