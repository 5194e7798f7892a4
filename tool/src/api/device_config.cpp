#include "api/device_config.h"

#include <algorithm>

#include "config/build_settings.h"
#include "util/strings.h"

namespace qp {

bool DeviceConfig::tooOld() const { return olderThan(kVersion, MinAppVersion); }

void DeviceConfig::clampToRange() {
  if (PollSeconds < 10) PollSeconds = 60;
  PollSeconds = std::min(PollSeconds, kMaxPollSeconds);
  SendIntervalMs = std::clamp(SendIntervalMs, 0LL, kMaxSendIntervalMs);
  if (MaxBatch < 1 || MaxBatch > 50) MaxBatch = 10;
}

Json toJson(const DeviceConfig& c) { return JsonFieldWriter::write(c); }

DeviceConfig deviceConfigFromJson(const Json& j) { return JsonFieldReader::readLenient<DeviceConfig>(j); }

}  // namespace qp
