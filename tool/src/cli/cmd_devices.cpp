// devices: the account's phones and Macs.
#include <fmt/format.h>

#include "api/records.h"
#include "cli/api_client.h"
#include "cli/command.h"
#include "cli/text_format.h"
#include "cli/text_usage.h"
#include "util/columns.h"
#include "util/signals.h"
#include "util/strings.h"

namespace qp {

Outcome cmdDevices(App& app, const Args& args) {
  auto flags = newFlags("devices");
  std::string server;
  bool json = false;
  flags->boolFlag("json", &json);
  flags->stringFlag("server", &server);
  auto parsed = parseArgs(app, *flags, devicesUsage(), args);
  if (!parsed) return parsed.error();
  if (!parsed->empty()) return usageFailure("unexpected " + quote(parsed->front()), devicesUsage());
  auto api = apiClient(app, server);
  if (!api) return api.error();
  SignalStop interrupt;
  DeviceList reply;
  if (auto st = api->client.doRequest(interrupt.token(), "GET", "/devices", nullptr, reply); !st) {
    return failed(st.error());
  }
  if (reply.Devices.empty()) {
    return Report{.json = toJson(reply), .text = "No devices yet. Add one in the dashboard: Phones > Add phone.\n"};
  }
  std::string table = "\tNAME\tID\tTYPE\tSTATE\tQUEUED\tLAST SEEN\n";
  for (const auto& d : reply.Devices) {
    std::string state = !d.Enabled ? "turned off" : (d.Online ? "online" : "offline");
    std::string seen = d.LastSeenAt.empty() ? std::string("never") : cell(shortTime(d.LastSeenAt));
    table += fmt::format("{}\t{}\t{}\t{}/{}\t{}\t{}\t{}\n", d.IsDefault ? "*" : " ", cell(d.Name), cell(d.ID),
                         cell(d.Platform), cell(d.Mode), state, d.Queued, seen);
  }
  return Report{.json = toJson(reply), .text = alignColumns(table)};
}

}  // namespace qp
