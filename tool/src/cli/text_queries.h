#pragma once
// The reading text commands' requests and their tables, shared by `messages`,
// `status`, `devices` and the agent tools that read the same.
#include <expected>
#include <string>

#include "api/records.h"
#include "cli/api_client.h"
#include "cli/command.h"
#include "util/stop_token.h"

namespace qp {

// The filters of a listing; blank members are not sent.
struct MessageFilter {
  std::string contact{};
  std::string direction{};  // "inbound", "outbound" or blank
  std::string status{};
  std::string device{};
  std::string since{};  // a server time (ISO 8601 with zone) or blank
  long long limit = 20;
};

[[nodiscard]] std::expected<MessageList, Failure> listMessages(const ServerAccess& access, const MessageFilter& filter,
                                                               StopToken stop);
[[nodiscard]] std::expected<OneMessage, Failure> getMessage(const ServerAccess& access, const std::string& id,
                                                            StopToken stop);
[[nodiscard]] std::expected<DeviceList, Failure> listDevices(const ServerAccess& access, StopToken stop);

// "No texts match." or the table TIME DIR CONTACT STATUS TEXT.
[[nodiscard]] std::string messagesTable(const MessageList& list);
// One text's id, contact, status, times, error, device and text.
[[nodiscard]] std::string messageDetails(const Message& m);
// "No devices yet. ..." or the table NAME ID TYPE STATE QUEUED LAST SEEN.
[[nodiscard]] std::string devicesTable(const DeviceList& list);

}  // namespace qp
