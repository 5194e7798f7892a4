#pragma once
// Where one job stands, as the relay keeps it in relay-state.json and reports
// it to the server in a sync's results.

#include <array>
#include <string_view>
#include <utility>

#include "util/enum_text.h"

namespace qp {

enum class JobStatus {
  unknown,     // not yet set, or a text this version does not know
  sending,     // being handed to Messages
  confirming,  // handed over; waiting for chat.db to show it
  sent,
  delivered,
  failed,
};

template <>
struct EnumText<JobStatus> {
  static constexpr std::array<std::pair<JobStatus, std::string_view>, 5> names{{
      {JobStatus::sending, "sending"},
      {JobStatus::confirming, "confirming"},
      {JobStatus::sent, "sent"},
      {JobStatus::delivered, "delivered"},
      {JobStatus::failed, "failed"},
  }};
};

// Sent, delivered and failed are final: nothing more happens to such a job.
[[nodiscard]] constexpr bool isFinal(JobStatus s) {
  return s == JobStatus::sent || s == JobStatus::delivered || s == JobStatus::failed;
}

}  // namespace qp
