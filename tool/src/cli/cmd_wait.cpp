// wait: block until a contact answers, or give up after a time-out (exit 2).
#include <fmt/format.h>

#include "api/records.h"
#include "cli/api_client.h"
#include "cli/command.h"
#include "cli/text_format.h"
#include "cli/text_usage.h"
#include "cli/wait_reply.h"
#include "util/signals.h"
#include "util/strings.h"

namespace qp {
namespace {

std::unexpected<Failure> usageError(const std::string& message) { return usageFailure(message, waitUsage()); }

std::unexpected<Failure> timedOut(const WaitRequest& request, const WaitResult& result) {
  return failed(Failure{.error = makeError(noReplySentence(request.contact, request.timeout)),
                        .exit = kExitTimedOut,
                        .style = Failure::Style::plain,
                        .json = waitJson(result)});
}

}  // namespace

Outcome cmdWait(App& app, const Args& args) {
  auto flags = newFlags("wait");
  std::string contact, since, server;
  long long timeout = 120, interval = 3;
  bool json = false;
  flags->stringFlag("contact", &contact);
  flags->intFlag("timeout", &timeout);
  flags->stringFlag("since", &since);
  flags->intFlag("interval", &interval);
  flags->boolFlag("json", &json);
  flags->stringFlag("server", &server);
  auto parsed = parseArgs(app, *flags, waitUsage(), args);
  if (!parsed) return parsed.error();
  if (!parsed->empty()) return usageError("unexpected " + quote(parsed->front()));
  if (trimView(contact).empty()) return usageError("add --contact <number>");
  if (timeout < 1 || timeout > 3600) return usageFailure("--timeout is 1 to 3600 seconds");
  if (interval < 1 || interval > 60) return usageFailure("--interval is 1 to 60 seconds");
  auto api = apiClient(app, server);
  if (!api) return api.error();
  WaitRequest request{
      .contact = contact, .timeout = std::chrono::seconds(timeout), .interval = std::chrono::seconds(interval)};
  std::string sinceText = trim(since);
  if (!sinceText.empty() && sinceText != "now") {
    auto when = parseWhen(sinceText);
    if (!when) return usageFailure(when.error().text());
    request.since = *when;
  }
  SignalStop interrupt;
  if (sinceText == "now") request.since = nowTime();
  WaitHooks hooks{.started = [&](SysTime window) {
    note(app, fmt::format("Waiting up to {}s for a reply from {} (texts after {})...\n", timeout, contact,
                          formatLocal(window, "%H:%M:%S")));
  }};
  auto result = waitForReply(*api, request, interrupt.token(), hooks);
  if (!result) return failed(std::move(result.error()));
  switch (result->end) {
    case WaitResult::End::interrupted:
      return done(kExitInterrupted);
    case WaitResult::End::timedOut:
      return timedOut(request, *result);
    case WaitResult::End::replied:
      break;
  }
  return reportEither(
      app, [&] { return waitJson(*result); }, [&] { return replyLines(result->messages); });
}

}  // namespace qp
