#pragma once
// The server's settings for one relay device and its wake channel, as a check-in
// or the pairing sends them and relay.json keeps them.

#include <optional>
#include <string>

#include "util/json.h"
#include "util/json_fields.h"

namespace qp {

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

  bool operator==(const DeviceConfig&) const = default;
};

template <typename V, RecordOf<DeviceConfig> R>
void fields(V& v, R& c) {
  v.integer("pollSeconds", c.PollSeconds);
  v.integer("sendIntervalMs", c.SendIntervalMs);
  v.integer("maxBatch", c.MaxBatch);
  v.boolean("receiveEnabled", c.ReceiveEnabled);
  v.optionalBoolean("sendingEnabled", c.SendingEnabled);
  v.text("minAppVersion", c.MinAppVersion, Omit::whenEmpty);
  v.text("updateUrl", c.UpdateURL, Omit::whenEmpty);
}

struct WakeChannel {
  std::string Type;
  std::string URL;
};

template <typename V, RecordOf<WakeChannel> R>
void fields(V& v, R& w) {
  v.text("type", w.Type);
  v.text("url", w.URL);
}

// The settings are read leniently: a member of another type is left at its default.
[[nodiscard]] Json toJson(const DeviceConfig& c);
[[nodiscard]] DeviceConfig deviceConfigFromJson(const Json& j);

}  // namespace qp
