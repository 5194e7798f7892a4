// devices: the account's phones and Macs.
#include <fmt/format.h>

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

int cmdDevices(App& app, const Args& args) {
  auto flags = newFlags("devices");
  std::string server;
  bool json = false;
  flags->boolFlag("json", &json);
  flags->stringFlag("server", &server);
  auto parsed = parse(app, *flags, devicesUsage(), args);
  if (!parsed.ok) return parsed.code;
  if (!parsed.positional.empty()) {
    app.err << "error: unexpected " << quote(parsed.positional[0]) << "\n\n" << devicesUsage();
    return kExitUsage;
  }
  auto api = apiClient(app, server);
  if (!api.client) return api.code;
  SignalStop interrupt;
  DeviceList reply;
  if (auto st = api.client->doRequest(interrupt.token(), "GET", "/devices", nullptr, reply); !st) {
    return fail(app, st.error());
  }
  if (json) return printJSON(app, toJson(reply));
  if (reply.Devices.empty()) {
    app.out << "No devices yet. Add one in the dashboard: Phones > Add phone.\n";
    app.out.flush();
    return kExitOk;
  }
  std::string table = "\tNAME\tID\tTYPE\tSTATE\tQUEUED\tLAST SEEN\n";
  for (const auto& d : reply.Devices) {
    std::string state = !d.Enabled ? "turned off" : (d.Online ? "online" : "offline");
    std::string seen = d.LastSeenAt.empty() ? std::string("never") : cell(shortTime(d.LastSeenAt));
    table += fmt::format("{}\t{}\t{}\t{}/{}\t{}\t{}\t{}\n", d.IsDefault ? "*" : " ", cell(d.Name), cell(d.ID),
                         cell(d.Platform), cell(d.Mode), state, d.Queued, seen);
  }
  app.out << alignColumns(table);
  app.out.flush();
  return kExitOk;
}

}  // namespace qp
