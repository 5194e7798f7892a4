#include "cli/send_text.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/send_request.h"
#include "cli/text_format.h"
#include "util/columns.h"
#include "util/timefmt.h"

namespace qp {
namespace {

constexpr const char* kMayBeQueued = "the server may have queued it; check with `quillpost messages`";

// A failed request, with what it means for the text. An open outcome (no
// answer, even after the retry) exits 3.
Failure sendFailure(const Error& err) {
  Failure f{.error = err};
  const Error* api = findKind(err, ErrorKind::api);
  if (api != nullptr && api->status == 429) {
    // Nothing was queued; the line says when the server takes texts again. The
    // server's own words stay the JSON message.
    Error limited = *api;
    limited.message = api->retryAfterSeconds
                          ? fmt::format("the server is rate limiting this API key; try again in {} s",
                                        std::max<std::int64_t>(*api->retryAfterSeconds, 1))
                          : std::string("the server is rate limiting this API key; try again later");
    f.error = std::move(limited);
  } else if (unconfirmed(err)) {
    f.hint = std::string(kMayBeQueued) + "\n";
    f.exit = kExitUnconfirmed;
  } else if (isKind(err, ErrorKind::cancelled)) {
    // An interrupt while the request was out leaves the same doubt.
    if (isKind(err, ErrorKind::noAnswer)) f.hint = std::string(kMayBeQueued) + "\n";
  } else if (isKind(err, ErrorKind::net) && !isKind(err, ErrorKind::noAnswer)) {
    f.hint = "No connection was made, so nothing was sent; it is safe to try again.\n";
  }
  return f;
}

std::string countText(size_t n) { return n == 1 ? "1 text" : fmt::format("{} texts", n); }

}  // namespace

std::expected<SendReply, Failure> sendText(const ServerAccess& access, const SendRequest& request,
                                           const std::string& key, StopToken stop,
                                           const std::function<void(const Error&)>& beforeRetry) {
  Json body = toJson(request);
  SendReply reply;
  if (auto st = postSend(access.client, stop, body, key, reply, beforeRetry); !st) {
    return std::unexpected(sendFailure(st.error()));
  }
  // Success without the queued texts says nothing about what happened.
  if (reply.Messages.empty()) {
    return std::unexpected(Failure{
        .error =
            makeError(fmt::format("the server at {} did not say which texts it queued; check with `quillpost messages`",
                                  access.client.Base))});
  }
  return reply;
}

std::string sendSummary(const SendReply& reply) {
  std::string device;
  if (!reply.Messages.empty() && !reply.Messages.front().DeviceName.empty())
    device = " on " + reply.Messages.front().DeviceName;
  std::string text;
  // A time that has already passed is no schedule: such a text goes out now.
  auto scheduled = reply.Messages.empty() ? std::nullopt : parseZonedTime(reply.Messages.front().ScheduledAt);
  if (!reply.Messages.empty() && !reply.Messages.front().ScheduledAt.empty() &&
      !(scheduled && *scheduled <= nowTime())) {
    text = fmt::format("Scheduled {} for {}{}.\n", countText(reply.Messages.size()),
                       localTime(reply.Messages.front().ScheduledAt), device);
  } else {
    text = fmt::format("Queued {}{}.\n", countText(reply.Messages.size()), device);
  }
  std::string rows;
  for (const auto& m : reply.Messages) rows += fmt::format("  {}\t{}\t{}\n", m.ID, m.Contact, m.Status);
  text += alignColumns(rows);
  if (reply.Messages.size() == 1) text += fmt::format("Check it: quillpost status {}\n", reply.Messages.front().ID);
  return text;
}

}  // namespace qp
