#pragma once
// The relay's fixed durations in one record, so that scenario tests can run
// the real binary with short ones (QUILLPOST_TEST_TIMINGS, never set on a Mac).

#include <chrono>
#include <string>

#include "util/error.h"

namespace qp {

struct RelayTimings {
  using Millis = std::chrono::milliseconds;
  Millis confirmWait{45'000};        // a handed-over job unconfirmed this long is reported sent anyway
  Millis findWindow{300'000};        // an uncertain hand-over is looked for this long
  Millis deliveryWatch{21'600'000};  // a sent job with a row is watched this long
  Millis watchEvery{2'000};          // the watch task's period
  Millis wakeOpenTimeout{15'000};    // the wake stream must speak this soon
  Millis wakeSilence{100'000};       // and then at least this often
  Millis sendTimeout{150'000};       // one hand-over to Messages
  Millis chatRetry{30'000};          // least time between two attempts to open chat.db
  Millis chatReopen{5'000};          // reopening after a reading failure
  Millis statusTTL{60'000};          // the status snapshot is rebuilt at most this often
  Millis backoffStart{2'000};
  Millis backoffMax{60'000};
  Millis reconnectStart{1'000};
  Millis reconnectMax{60'000};
  Millis reconnectReset{60'000};  // a wake connection that lasted longer starts the delays over
};

// Applies "name=value,..." (values like 500ms, 3s, 2m, 1h) over the defaults.
[[nodiscard]] Result<RelayTimings> parseTimings(const std::string& call, RelayTimings base = {});
// The defaults, adjusted by QUILLPOST_TEST_TIMINGS when set; a malformed value is ignored.
[[nodiscard]] RelayTimings relayTimings();

}  // namespace qp
