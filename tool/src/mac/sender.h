#pragma once
// The relay's way of handing one text to Messages. The relay holds a sender
// behind this interface so a dry run or a test can put another in its place.

#include <string>

#include "mac/service.h"
#include "util/error.h"
#include "util/stop_token.h"

namespace qp {

class Sender {
 public:
  virtual ~Sender() = default;
  // Service::imessage selects iMessage, anything else SMS. Nothing returned
  // means Messages accepted the command; a failure is a send-kind Error.
  [[nodiscard]] virtual Status send(StopToken stop, Service service, const std::string& to,
                                    const std::string& text) = 0;
};

}  // namespace qp
