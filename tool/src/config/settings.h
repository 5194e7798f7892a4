#pragma once
// The two settings records, config.json and relay.json, and the server rules.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/env.h"
#include "util/error.h"
#include "util/json.h"
#include "util/json_shape.h"

namespace qp {

struct CLIConfig {
  std::string Server;
  std::string APIKey;
};

// The server's settings for one relay device.
inline constexpr long long kMaxPollSeconds = 86'400;
inline constexpr long long kMaxSendIntervalMs = 600'000;

struct DeviceConfig {
  long long PollSeconds = 0;
  long long SendIntervalMs = 0;
  long long MaxBatch = 0;
  bool ReceiveEnabled = false;
  std::optional<bool> SendingEnabled;
  std::string MinAppVersion;
  std::string UpdateURL;

  [[nodiscard]] bool sendingOn() const { return !SendingEnabled.has_value() || *SendingEnabled; }
  [[nodiscard]] bool tooOld() const;
  // Out-of-range values replaced: poll below 10 -> 60 and above a day -> a day,
  // interval below 0 -> 0 and above 10 minutes -> 10 minutes, batch outside 1..50 -> 10.
  void clampToRange();
};

struct DeviceRef {
  std::string ID;
  std::string Name;
};

struct WakeChannel {
  std::string Type;
  std::string URL;
};

struct RelayConfig {
  std::string Server;
  std::string Token;
  DeviceRef Device;
  WakeChannel Wake;
  DeviceConfig Config;
  std::string PairedAt;
};

[[nodiscard]] Json toJson(const DeviceConfig& c);
[[nodiscard]] DeviceConfig deviceConfigFromJson(const Json& j);
[[nodiscard]] Json toJson(const CLIConfig& c);
[[nodiscard]] CLIConfig cliConfigFromJson(const Json& j);
[[nodiscard]] Json toJson(const RelayConfig& c);
[[nodiscard]] RelayConfig relayConfigFromJson(const Json& j);
// What config.json and relay.json must look like to be read.
[[nodiscard]] const JsonShape& cliConfigShape();
[[nodiscard]] const JsonShape& relayConfigShape();

[[nodiscard]] std::string currentServer(const std::string& address);
[[nodiscard]] Result<std::string> normalizeServer(const std::string& address);

struct LoadedCLIConfig {
  std::string Server;
  std::string APIKey;
  // Where each came from: "--server", "QUILLPOST_SERVER", "config.json" or
  // "default"; "QUILLPOST_API_KEY" or "config.json" (empty without a key).
  std::string ServerSource;
  std::string APIKeySource;
};
// Whether a key can go into a header as it is: no white space and no control
// character anywhere in it (a line break would end the header early).
[[nodiscard]] bool keyFitsAHeader(std::string_view key);
// On a normalisation error the raw server and key still come back beside the
// error; an address from QUILLPOST_SERVER is named as the error's source.
[[nodiscard]] Result<LoadedCLIConfig> loadCLIConfig(const Env& env, const std::string& serverFlag,
                                                    LoadedCLIConfig* rawOnError = nullptr);
[[nodiscard]] Result<CLIConfig> readCLIConfig(const Env& env);
[[nodiscard]] Status saveCLIConfig(const Env& env, const CLIConfig& c);
[[nodiscard]] Result<RelayConfig> loadRelayConfig(const Env& env);
[[nodiscard]] Status saveRelayConfig(const Env& env, const RelayConfig& c);

// Brings over the former product's settings once; returns the names moved.
[[nodiscard]] Result<std::vector<std::string>> migrateLegacyConfig(const Env& env,
                                                                   std::vector<std::string>* movedOnError = nullptr);

}  // namespace qp
