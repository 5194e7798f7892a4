// send: queue one text for one or more recipients.
#include <fmt/format.h>

#include "api/records.h"
#include "cli/api_client.h"
#include "cli/command.h"
#include "cli/idempotency_key.h"
#include "cli/send_request.h"
#include "cli/stdin_input.h"
#include "cli/text_format.h"
#include "cli/text_usage.h"
#include "util/columns.h"
#include "util/signals.h"
#include "util/strings.h"
#include "util/timefmt.h"
#include "util/utf8.h"

namespace qp {
namespace {

constexpr size_t kMaxStdinText = 65'536;
constexpr const char* kMayBeQueued = "the server may have queued it; check with `quillpost messages`";

std::unexpected<Failure> usageError(const std::string& message) { return usageFailure(message, sendUsage()); }

// The text from standard input: cut at the last character boundary at or
// before the limit (with a note), then without its trailing line breaks.
Result<std::string> readStdinText(App& app) {
  promptAtTerminal(app.err, "Type the text, then press Ctrl-D:");
  auto input = readStdinUpTo(kMaxStdinText + 1);
  if (!input) return input;
  std::string text = std::move(*input);
  if (text.size() > kMaxStdinText) {
    text.resize(cutUtf8(text, kMaxStdinText).size());
    app.err << fmt::format("note: standard input is longer than 65,536 bytes; the text was cut at {} bytes.\n",
                           text.size());
    app.err.flush();
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A failed request, with what it means for the text. An open outcome (no
// answer, even after the retry) exits 3.
std::unexpected<Failure> sendFailed(const Error& err) {
  Failure f{.error = err};
  if (unconfirmed(err)) {
    f.hint = std::string(kMayBeQueued) + "\n";
    f.exit = kExitUnconfirmed;
  } else if (isKind(err, ErrorKind::cancelled)) {
    // An interrupt while the request was out leaves the same doubt.
    if (isKind(err, ErrorKind::noAnswer)) f.hint = std::string(kMayBeQueued) + "\n";
  } else if (isKind(err, ErrorKind::net) && !isKind(err, ErrorKind::noAnswer)) {
    f.hint = "No connection was made, so nothing was sent; it is safe to try again.\n";
  }
  return failed(std::move(f));
}

std::string countText(size_t n) { return n == 1 ? "1 text" : fmt::format("{} texts", n); }

std::string summary(const SendReply& reply) {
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

}  // namespace

Outcome cmdSend(App& app, const Args& args) {
  auto flags = newFlags("send");
  MultiFlag to;
  std::string text, device, at, server, keyFlag;
  bool json = false;
  flags->multiFlag("to", &to);
  flags->stringFlag("text", &text);
  flags->stringFlag("device", &device);
  flags->stringFlag("at", &at);
  flags->boolFlag("json", &json);
  flags->stringFlag("server", &server);
  flags->stringFlag("idempotency-key", &keyFlag);
  auto parsed = parseArgs(app, *flags, sendUsage(), args);
  if (!parsed) return parsed.error();
  if (!parsed->empty()) {
    return usageError(fmt::format("unexpected {}. Put the message in --text \"...\"", quote(parsed->front())));
  }
  if (to.values.empty()) return usageError("add a recipient with --to");

  if (text == "-") {
    auto input = readStdinText(app);
    if (!input) return failed(input.error());
    text = std::move(*input);
  }
  if (trimView(text).empty()) return usageError("add the message with --text");
  if (auto bad = firstInvalidUtf8(text)) {
    return usageFailure(fmt::format("the text is not valid UTF-8 (at byte {})", *bad));
  }

  SendRequest request;
  request.To = to.values;
  request.Text = text;
  request.DeviceID = device;
  // An empty --at (an unset variable in a script) is refused like a blank one,
  // rather than read as "now".
  if (flags->isSet("at")) {
    auto when = parseWhen(at);
    if (!when) return usageFailure(when.error().text());
    request.ScheduledAt = iso(*when);
    if (*when <= nowTime()) note(app, fmt::format("note: --at {} is in the past; the text goes out now.\n", trim(at)));
  }

  std::string key = flags->isSet("idempotency-key") ? keyFlag : getEnv("QUILLPOST_IDEMPOTENCY_KEY");
  if (flags->isSet("idempotency-key") || !key.empty()) {
    if (!usableIdempotencyKey(key)) {
      std::string source = flags->isSet("idempotency-key") ? "--idempotency-key" : "QUILLPOST_IDEMPOTENCY_KEY";
      return usageError("the idempotency key from " + source +
                        " is 1 to 255 letters, digits or punctuation, without spaces");
    }
  }

  auto api = apiClient(app, server);
  if (!api) return api.error();
  if (key.empty()) {
    auto made = randomIdempotencyKey();
    if (!made) return failed(made.error());
    key = std::move(*made);
  }
  SignalStop interrupt;
  Json body = toJson(request);
  SendReply reply;
  auto tellRetry = [&app](const Error& err) {
    note(app, "note: " + err.text() + "; trying once more with the same idempotency key\n");
  };
  if (auto st = postSend(api->client, interrupt.token(), body, key, reply, tellRetry); !st) {
    return sendFailed(st.error());
  }
  // Success without the queued texts says nothing about what happened.
  if (reply.Messages.empty()) {
    Error vague = makeError(fmt::format(
        "the server at {} did not say which texts it queued; check with `quillpost messages`", api->client.Base));
    return failed(vague);
  }
  return Report{.json = toJson(reply), .text = summary(reply)};
}

}  // namespace qp
