#pragma once
// The service a text goes out by: as chosen with --service and as the relay
// remembers it per job ("dry-run" for a job a dry run reported as sent).

#include <array>
#include <string_view>
#include <utility>

#include "util/enum_text.h"

namespace qp {

enum class Service {
  unknown,  // not set, or a text this version does not know
  sms,
  imessage,
  automatic,  // SMS first, then iMessage when SMS did not work
  dryRun,
};

template <>
struct EnumText<Service> {
  static constexpr std::array<std::pair<Service, std::string_view>, 4> names{{
      {Service::sms, "sms"},
      {Service::imessage, "imessage"},
      {Service::automatic, "auto"},
      {Service::dryRun, "dry-run"},
  }};
};

// What --service accepts.
[[nodiscard]] constexpr bool isChoosable(Service s) {
  return s == Service::sms || s == Service::imessage || s == Service::automatic;
}

}  // namespace qp
