// devices: the account's phones and Macs.
#include "api/records.h"
#include "cli/api_client.h"
#include "cli/command.h"
#include "cli/text_queries.h"
#include "cli/text_usage.h"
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
  auto reply = listDevices(*api, interrupt.token());
  if (!reply) return failed(std::move(reply.error()));
  return reportEither(
      app, [&] { return toJson(*reply); }, [&] { return devicesTable(*reply); });
}

}  // namespace qp
