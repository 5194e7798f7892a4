#pragma once
// relay.json: this Mac's pairing with the server and the server's settings for it.

#include <string>

#include "api/device_config.h"
#include "config/env.h"
#include "util/error.h"
#include "util/json.h"
#include "util/json_fields.h"
#include "util/json_shape.h"

namespace qp {

struct DeviceRef {
  std::string ID;
  std::string Name;
};

template <typename V, RecordOf<DeviceRef> R>
void fields(V& v, R& d) {
  v.text("id", d.ID);
  v.text("name", d.Name);
}

struct RelayConfig {
  std::string Server;
  std::string Token;
  DeviceRef Device;
  WakeChannel Wake;
  DeviceConfig Config;
  std::string PairedAt;
};

template <typename V, RecordOf<RelayConfig> R>
void fields(V& v, R& c) {
  v.text("server", c.Server);
  v.text("token", c.Token);
  v.record("device", c.Device);
  v.record("wake", c.Wake);
  v.record("config", c.Config);
  v.text("pairedAt", c.PairedAt);
}

[[nodiscard]] Json toJson(const RelayConfig& c);
[[nodiscard]] RelayConfig relayConfigFromJson(const Json& j);
// What relay.json must look like to be read.
[[nodiscard]] const JsonShape& relayConfigShape();

// The server address of an older product is replaced by the current one (and saved).
[[nodiscard]] Result<RelayConfig> loadRelayConfig(const Env& env);
[[nodiscard]] Status saveRelayConfig(const Env& env, const RelayConfig& c);

}  // namespace qp
