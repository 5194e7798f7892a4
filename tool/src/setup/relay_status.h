#pragma once
// `relay status`: the pairing, a running relay, the last sync and today's
// counts, from local files only (no network, never waits on the relay).

#include <optional>
#include <string>

#include "config/env.h"
#include "config/settings.h"
#include "relay/relay_config.h"
#include "relay/state.h"
#include "util/error.h"
#include "util/json.h"
#include "util/timefmt.h"

namespace qp {

struct RelayStatus {
  bool Paired = false;
  std::string Server;
  std::optional<DeviceRef> Device;  // only when paired
  std::string LastSyncAt;           // omitted when empty
  TodayCounts Today;
  bool SendingEnabled = true;
  bool UpdateRequired = false;
  std::string UpdateURL;  // omitted when empty
  bool Running = false;
};

[[nodiscard]] Json toJson(const RelayStatus& s);

// Reads relay.json and the state file as of `now`; a missing file is a normal
// answer, a damaged one an error.
[[nodiscard]] Result<RelayStatus> readRelayStatus(const Env& env, SysTime now);

}  // namespace qp
