#pragma once
// What the relay's test worlds and benchmarks share: one temporary folder
// holding a simulated Mac, a stand-in server with an account, and the relay's
// settings folder; pairing a relay device through the server's API, queueing
// texts as a script would, and running quillpost on that Mac.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/records.h"
#include "config/env.h"
#include "config/settings.h"
#include "relay/relay_config.h"
#include "server_fixture.h"
#include "macsim_fixture.h"
#include "scenario_support.h"
#include "util/json.h"

namespace qp::scenario {

// Pairs a relay device named `name` through the server's API, as the Mac does
// with a fresh pairing code; the server's answer, or why there is none.
std::expected<PairResponse, std::string> pairRelayDevice(quillpost::testkit::DevServer& server,
                                                         const std::string& name);

class WorldBase {
 public:
  // `server.dir` is chosen here; `account` names the API key's owner.
  explicit WorldBase(quillpost::testkit::DevServerOptions server = {}, const std::string& account = "Ada");

  // Why the world could not be made; empty when it is whole.
  [[nodiscard]] const std::string& problem() const { return problem_; }

  quillpost::testkit::DevServer& server() { return *server_; }
  macsim::MacSim& mac() { return *sim_; }
  [[nodiscard]] const std::string& folder() const { return tmp_.path(); }
  [[nodiscard]] const std::string& configDir() const { return configDir_; }
  [[nodiscard]] const std::string& apiKey() const { return apiKey_; }
  [[nodiscard]] const std::string& deviceId() const { return deviceId_; }
  [[nodiscard]] const std::string& token() const { return token_; }
  [[nodiscard]] Env env() const;

  // Pairs a device named `name` through the server's API and writes
  // relay.json; `edit` may change the settings before they are saved.
  // Returns why it could not, empty on success.
  std::string pairDevice(const std::string& name, const std::function<void(RelayConfig&)>& edit = {});

  // Queues a text through the API as a script would; its id, or empty with
  // `*why` set when the request failed.
  std::string queueText(const std::string& to, const std::string& text, std::string* why);

  // Runs quillpost on the simulated Mac with this world's settings folder.
  void onThisMac(RunSpec& call) const;

 private:
  TempDir tmp_;
  std::optional<macsim::MacSim> sim_;
  std::unique_ptr<quillpost::testkit::DevServer> server_;
  std::string problem_;
  std::string apiKey_;
  std::string configDir_;
  std::string deviceId_;
  std::string token_;
};

}  // namespace qp::scenario
