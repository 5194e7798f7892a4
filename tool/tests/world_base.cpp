/*
 * Builds a throwaway world in which quillpost can be run against a simulated Mac and a test
 * server. The constructor sets up the Mac, then the server, then an API key, and the other methods
 * lean on those results. Pairing stores the server's answer in a relay config under the folder
 * that env() and onThisMac() both point to, so a later run finds it.
 */
#include "world_base.h"

#include <filesystem>

#include "api/client.h"
#include "util/stop_token.h"

namespace qp::scenario {

namespace fs = std::filesystem;

// Setup stops at the first failure, leaving later members unset: without a Mac, sim_ and server_
// are both empty. Check problem() before calling anything that dereferences them.
WorldBase::WorldBase(quillpost::testkit::DevServerOptions server, const std::string& account) {
  configDir_ = tmp_.path() + "/config";
  auto sim = macsim::MacSim::create(fs::path(tmp_.path()) / "mac");
  if (!sim) {
    problem_ = "macsim: " + sim.error();
    return;
  }
  sim_.emplace(std::move(*sim));
  server.dir = tmp_.path() + "/server";
  fs::create_directories(server.dir);
  server_ = std::make_unique<quillpost::testkit::DevServer>(server);
  if (!server_->ok()) {
    problem_ = "server: " + server_->error();
    return;
  }
  apiKey_ = server_->createApiKey(account);
}

Env WorldBase::env() const {
  Env e;
  e.ConfigDir = configDir_;
  e.Home = sim_->home().string();
  e.ChatDB = sim_->chatDB().string();
  return e;
}

std::expected<PairResponse, std::string> pairRelayDevice(quillpost::testkit::DevServer& server,
                                                         const std::string& name) {
  std::string code = server.createPairingCode();
  if (code.empty()) return std::unexpected("the server gave no pairing code");
  PairRequest req;
  req.Code = code;
  req.Platform = "mac";
  req.Mode = "relay";
  req.Name = name;
  req.AppVersion = "1.0.0";
  Json body = toJson(req);
  PairResponse resp;
  Client c = newClient(server.url(), "");
  if (auto st = c.doRequest(qp::StopToken{}, "POST", "/device/pair", &body, resp); !st) {
    return std::unexpected(st.error().text());
  }
  return resp;
}

std::string WorldBase::pairDevice(const std::string& name, const std::function<void(RelayConfig&)>& edit) {
  auto paired = pairRelayDevice(*server_, name);
  if (!paired) return paired.error();
  const PairResponse& resp = *paired;
  RelayConfig cfg;
  cfg.Server = server_->url();
  cfg.Token = resp.Token;
  cfg.Device = {resp.Device.ID, resp.Device.Name};
  cfg.Wake = resp.Wake;
  cfg.Config = resp.Config;
  cfg.PairedAt = "2026-01-01T00:00:00Z";
  // Runs after the defaults are filled in, so it can override any of them. deviceId_ and token_
  // still come from the server's answer, even if the edit changes cfg.Token.
  if (edit) edit(cfg);
  deviceId_ = resp.Device.ID;
  token_ = resp.Token;
  if (auto st = saveRelayConfig(env(), cfg); !st) return "relay.json: " + st.error().text();
  return {};
}

std::string WorldBase::queueText(const std::string& to, const std::string& text, std::string* why) {
  Json body{{"to", Json::array({to})}, {"text", text}};
  Json reply;
  Client c = newClient(server_->url(), "Bearer " + apiKey_);
  auto st = c.doRequest(qp::StopToken{}, "POST", "/messages", &body, [&reply](const Json& j) -> Status {
    reply = j;
    return {};
  });
  if (!st) {
    if (why != nullptr) *why = st.error().text();
    return {};
  }
  // A successful request with no messages in its reply also yields an empty id, but leaves *why
  // untouched.
  if (!reply.contains("messages") || reply["messages"].empty()) return {};
  return jsonString(reply["messages"][0], "id");
}

void WorldBase::onThisMac(RunSpec& call) const {
  call.home = sim_->home().string();
  // Simulated values replace entries of the same name already in the call; others stay. The
  // settings folder is set last so it wins.
  for (const auto& [k, v] : sim_->environment()) call.env[k] = v;
  call.env["QUILLPOST_CONFIG_DIR"] = configDir_;
}

}  // namespace qp::scenario
