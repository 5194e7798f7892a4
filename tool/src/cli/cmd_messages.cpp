// messages and status: list texts, or show one with its history.
#include <fmt/format.h>

#include "api/query.h"
#include "api/records.h"
#include "cli/api_client.h"
#include "cli/commands.h"
#include "cli/exit_code.h"
#include "cli/flags.h"
#include "cli/output.h"
#include "cli/text_format.h"
#include "cli/text_usage.h"
#include "util/columns.h"
#include "util/signals.h"
#include "util/strings.h"

namespace qp {

int cmdMessages(App& app, const Args& args) {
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
  auto parsed = parse(app, *flags, messagesUsage(), args);
  if (!parsed.ok) return parsed.code;
  if (!parsed.positional.empty()) {
    app.err << "error: unexpected " << quote(parsed.positional[0]) << "\n\n" << messagesUsage();
    return kExitUsage;
  }
  if (!direction.empty() && direction != "inbound" && direction != "outbound") {
    app.err << "error: --direction is inbound or outbound\n";
    return kExitUsage;
  }
  if (limit < 1 || limit > 100) {
    app.err << "error: --limit is 1 to 100\n";
    return kExitUsage;
  }
  auto api = apiClient(app, server);
  if (!api.client) return api.code;

  Query query;
  setIf(query, "contact", contact);
  setIf(query, "direction", direction);
  setIf(query, "status", status);
  setIf(query, "deviceId", device);
  query["limit"] = std::to_string(limit);
  SignalStop interrupt;
  MessageList reply;
  if (auto st = api.client->doRequest(interrupt.token(), "GET", "/messages?" + encodeQuery(query), nullptr, reply);
      !st) {
    return fail(app, st.error());
  }
  if (json) return printJSON(app, toJson(reply));
  if (reply.Messages.empty()) {
    app.out << "No texts match.\n";
    app.out.flush();
    return kExitOk;
  }
  std::string table = "TIME\tDIR\tCONTACT\tSTATUS\tTEXT\n";
  for (const auto& m : reply.Messages) {
    std::string state = cell(m.Status);
    if (m.Status == "failed" && !m.Error.empty()) state = "failed (" + oneLine(m.Error, 40) + ")";
    table += fmt::format("{}\t{}\t{}\t{}\t{}\n", cell(shortTime(m.CreatedAt)), m.Direction == "inbound" ? "in" : "out",
                         cell(m.Contact), state, oneLine(m.Text, 60));
  }
  app.out << alignColumns(table);
  app.out.flush();
  return kExitOk;
}

int cmdStatus(App& app, const Args& args) {
  auto flags = newFlags("status");
  std::string server;
  bool json = false;
  flags->boolFlag("json", &json);
  flags->stringFlag("server", &server);
  auto parsed = parse(app, *flags, statusUsage(), args);
  if (!parsed.ok) return parsed.code;
  if (parsed.positional.size() != 1 || !startsWith(parsed.positional[0], "msg_")) {
    app.err << "error: give one message id (msg_...)\n\n" << statusUsage();
    return kExitUsage;
  }
  const std::string& id = parsed.positional[0];
  auto api = apiClient(app, server);
  if (!api.client) return api.code;
  SignalStop interrupt;
  OneMessage reply;
  if (auto st = api.client->doRequest(interrupt.token(), "GET", "/messages/" + escapePathSegment(id), nullptr, reply);
      !st) {
    return fail(app, st.error());
  }
  if (json) return printJSON(app, toJson(reply));

  const Message& m = reply.Message;
  std::string table;
  table += fmt::format("Text\t{} ({} {})\n", cell(m.ID), m.Direction == "inbound" ? "from" : "to", cell(m.Contact));
  table += fmt::format("Status\t{}\n", cell(m.Status));
  const std::pair<const char*, const std::string*> times[] = {
      {"Created", &m.CreatedAt}, {"Scheduled", &m.ScheduledAt}, {"Sent", &m.SentAt},
      {"Delivered", &m.DeliveredAt}, {"Failed", &m.FailedAt}, {"Received", &m.ReceivedAt}};
  for (const auto& [label, value] : times) {
    if (!value->empty()) table += fmt::format("{}\t{}\n", label, cell(localTime(*value)));
  }
  if (!m.Error.empty()) table += fmt::format("Error\t{}\n", cell(m.Error));
  if (!m.DeviceName.empty()) table += fmt::format("Device\t{}\n", cell(m.DeviceName));
  table += fmt::format("Message\t{}\n", oneLine(m.Text, 200));
  app.out << alignColumns(table);
  app.out.flush();
  return kExitOk;
}

}  // namespace qp
