#pragma once
// The doctor's vocabulary: how a check came out, and the stable checks the
// JSON report folds the raw checks into (the Mac app relies on their ids).

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "util/enum_text.h"

namespace qp {

// In order of weight: folding keeps the heaviest.
enum class CheckStatus { info, ok, warn, fail };

template <>
struct EnumText<CheckStatus> {
  static constexpr std::array<std::pair<CheckStatus, std::string_view>, 4> names{{
      {CheckStatus::info, "info"},
      {CheckStatus::ok, "ok"},
      {CheckStatus::warn, "warn"},
      {CheckStatus::fail, "fail"},
  }};
};

// The stable checks, in the order of the report.
enum class CheckId {
  macos,
  messages,
  sqlite3,
  chatdb,
  applescript,
  automation,
  forwarding,
  pairing,
  server,
  version,
  sending,
  relay,
  launchagent,
};
inline constexpr std::size_t kStableCheckCount = 13;

template <>
struct EnumText<CheckId> {
  static constexpr std::array<std::pair<CheckId, std::string_view>, kStableCheckCount> names{{
      {CheckId::macos, "macos"},
      {CheckId::messages, "messages"},
      {CheckId::sqlite3, "sqlite3"},
      {CheckId::chatdb, "chatdb"},
      {CheckId::applescript, "applescript"},
      {CheckId::automation, "automation"},
      {CheckId::forwarding, "forwarding"},
      {CheckId::pairing, "pairing"},
      {CheckId::server, "server"},
      {CheckId::version, "version"},
      {CheckId::sending, "sending"},
      {CheckId::relay, "relay"},
      {CheckId::launchagent, "launchagent"},
  }};
};

}  // namespace qp
