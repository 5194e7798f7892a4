#include "cli/text_queries.h"

#include <fmt/format.h>

#include "api/query.h"
#include "cli/text_format.h"
#include "util/columns.h"

namespace qp {
namespace {

template <typename T>
std::expected<T, Failure> get(const ServerAccess& access, StopToken stop, const std::string& path) {
  T reply;
  if (auto st = access.client.doRequest(stop, "GET", path, nullptr, reply); !st) {
    return std::unexpected(Failure{.error = st.error()});
  }
  return reply;
}

}  // namespace

std::expected<MessageList, Failure> listMessages(const ServerAccess& access, const MessageFilter& filter,
                                                 StopToken stop) {
  Query query;
  setIf(query, "contact", filter.contact);
  setIf(query, "direction", filter.direction);
  setIf(query, "status", filter.status);
  setIf(query, "deviceId", filter.device);
  setIf(query, "since", filter.since);
  query["limit"] = std::to_string(filter.limit);
  return get<MessageList>(access, stop, "/messages?" + encodeQuery(query));
}

std::expected<OneMessage, Failure> getMessage(const ServerAccess& access, const std::string& id, StopToken stop) {
  return get<OneMessage>(access, stop, "/messages/" + escapePathSegment(id));
}

std::expected<DeviceList, Failure> listDevices(const ServerAccess& access, StopToken stop) {
  return get<DeviceList>(access, stop, "/devices");
}

std::string messagesTable(const MessageList& list) {
  if (list.Messages.empty()) return "No texts match.\n";
  std::string table = "TIME\tDIR\tCONTACT\tSTATUS\tTEXT\n";
  for (const auto& m : list.Messages) {
    std::string state = cell(m.Status);
    if (m.Status == "failed" && !m.Error.empty()) state = "failed (" + oneLine(m.Error, 40) + ")";
    table += fmt::format("{}\t{}\t{}\t{}\t{}\n", cell(shortTime(m.CreatedAt)), m.Direction == "inbound" ? "in" : "out",
                         cell(m.Contact), state, oneLine(m.Text, 60));
  }
  return alignColumns(table);
}

std::string messageDetails(const Message& m) {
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
  return alignColumns(table);
}

std::string devicesTable(const DeviceList& list) {
  if (list.Devices.empty()) return "No devices yet. Add one in the dashboard: Phones > Add phone.\n";
  std::string table = "\tNAME\tID\tTYPE\tSTATE\tQUEUED\tLAST SEEN\n";
  for (const auto& d : list.Devices) {
    std::string state = !d.Enabled ? "turned off" : (d.Online ? "online" : "offline");
    std::string seen = d.LastSeenAt.empty() ? std::string("never") : cell(shortTime(d.LastSeenAt));
    table += fmt::format("{}\t{}\t{}\t{}/{}\t{}\t{}\t{}\n", d.IsDefault ? "*" : " ", cell(d.Name), cell(d.ID),
                         cell(d.Platform), cell(d.Mode), state, d.Queued, seen);
  }
  return alignColumns(table);
}

}  // namespace qp
