#pragma once
// The relay's fixed durations in one record, so that scenario tests can run
// the real binary with short ones (QUILLPOST_TEST_TIMINGS, never set on a Mac).

#include <chrono>
#include <string>

#include "util/error.h"

namespace qp {

struct RelayTimings {
  using ms = std::chrono::milliseconds;
  ms confirmWait{45'000};        // a handed-over job unconfirmed this long is reported sent anyway
  ms findWindow{300'000};        // an uncertain hand-over is looked for this long
  ms deliveryWatch{21'600'000};  // a sent job with a row is watched this long
  ms watchEvery{2'000};          // the watch task's period
  ms wakeOpenTimeout{15'000};    // the wake stream must speak this soon
  ms wakeSilence{100'000};       // and then at least this often
  ms sendTimeout{150'000};       // one hand-over to Messages
  ms chatRetry{30'000};          // least time between two attempts to open chat.db
  ms chatReopen{5'000};          // reopening after a reading failure
  ms statusTTL{60'000};          // the status snapshot is rebuilt at most this often
  ms backoffStart{2'000};
  ms backoffMax{60'000};
  ms reconnectStart{1'000};
  ms reconnectMax{60'000};
  ms reconnectReset{60'000};  // a wake connection that lasted longer starts the delays over
};

// Applies "name=value,..." (values like 500ms, 3s, 2m, 1h) over the defaults.
[[nodiscard]] Result<RelayTimings> parseTimings(const std::string& call, RelayTimings base = {});
// The defaults, adjusted by QUILLPOST_TEST_TIMINGS when set; a malformed value is ignored.
[[nodiscard]] RelayTimings relayTimings();

}  // namespace qp
