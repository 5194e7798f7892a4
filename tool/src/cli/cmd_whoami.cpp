// whoami: which server and key the text commands use, where each comes from,
// and the account and default device the server reports for that key.
#include <fmt/format.h>

#include <optional>

#include "api/records.h"
#include "cli/api_client.h"
#include "cli/command.h"
#include "cli/text_format.h"
#include "util/signals.h"
#include "util/strings.h"

namespace qp {
namespace {

// What the server says for the key; an error when it could not be asked.
struct Account {
  std::string name;
  std::optional<Device> defaultDevice;
};

Result<Account> askServer(Client& client, StopToken stop) {
  IdentityReply me;
  if (auto st = client.doRequest(stop, "GET", "/auth/me", nullptr, me); !st) return unexpected(st.error());
  DeviceList devices;
  if (auto st = client.doRequest(stop, "GET", "/devices", nullptr, devices); !st) return unexpected(st.error());
  Account out{me.UserName, std::nullopt};
  for (const auto& d : devices.Devices) {
    if (d.IsDefault) out.defaultDevice = d;
  }
  return out;
}

}  // namespace

std::string whoamiUsage() {
  return "Usage: quillpost whoami [--json]\n\n"
         "Shows the server and API key the text commands use (the key shortened) and\n"
         "where each comes from, then the account and default device the server\n"
         "reports for that key.\n\n"
         "Flags:\n"
         "  --json        Print "
         "{\"server\",\"serverSource\",\"apiKey\",\"apiKeySource\",\"account\",\"defaultDevice\"}\n"
         "  --server URL  Quillpost server\n";
}

std::string maskedKey(std::string_view key) {
  // Enough to tell keys apart, never enough to use one: at most the first
  // and last four characters, and less of a short key.
  size_t shown = key.size() > 8 ? 4 : key.size() / 4;
  return std::string(key.substr(0, shown)) + "\u2026" + std::string(key.substr(key.size() - shown));
}

Outcome cmdWhoami(App& app, const Args& args) {
  auto flags = newFlags("whoami");
  std::string server;
  bool json = false;
  flags->boolFlag("json", &json);
  flags->stringFlag("server", &server);
  auto parsed = parseArgs(app, *flags, whoamiUsage(), args);
  if (!parsed) return parsed.error();
  if (!parsed->empty()) return usageFailure("unexpected " + quote(parsed->front()), whoamiUsage());
  auto api = apiClient(app, server);
  if (!api) return api.error();
  std::string key = maskedKey(api->apiKey);

  // The local part first: it holds even when the server does not answer.
  progress(app, fmt::format("Server: {} (from {})\nAPI key: {} (from {})\n", api->server, api->serverSource, shown(key),
                            api->apiKeySource));
  SignalStop interrupt;
  auto account = askServer(api->client, interrupt.token());

  Json j = Json::object();
  j["server"] = api->server;
  j["serverSource"] = api->serverSource;
  j["apiKey"] = key;
  j["apiKeySource"] = api->apiKeySource;
  j["account"] = account ? Json(account->name) : Json();
  j["defaultDevice"] = account && account->defaultDevice
                           ? Json{{"id", account->defaultDevice->ID}, {"name", account->defaultDevice->Name}}
                           : Json();
  if (!account) {
    // The JSON form still tells what is known locally, with the error beside it.
    Failure f = withErrorCode(Failure{.error = account.error()});
    const Error* apiErr = findKind(account.error(), ErrorKind::api);
    j["error"] = Json{{"code", f.code}, {"message", apiErr ? apiErr->apiMessage : account.error().text()}};
    addRetryAfter(j["error"], account.error());
    f.json = std::move(j);
    return failed(std::move(f));
  }
  std::string text = fmt::format("Account: {}\n", shown(account->name));
  if (account->defaultDevice) {
    text += fmt::format("Default device: {} ({})\n", shown(account->defaultDevice->Name),
                        shown(account->defaultDevice->ID));
  } else {
    text += "Default device: none yet. Add one in the dashboard: Phones > Add phone.\n";
  }
  return Report{.json = std::move(j), .text = text};
}

}  // namespace qp
