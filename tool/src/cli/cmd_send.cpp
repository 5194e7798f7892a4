// send: queue one text for one or more recipients.
#include <fmt/format.h>

#include "api/records.h"
#include "cli/api_client.h"
#include "cli/command.h"
#include "cli/idempotency_key.h"
#include "cli/send_text.h"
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
  auto tellRetry = [&app](const Error& err) {
    note(app, "note: " + err.text() + "; trying once more with the same idempotency key\n");
  };
  auto reply = sendText(*api, request, key, interrupt.token(), tellRetry);
  if (!reply) return failed(std::move(reply.error()));
  return reportEither(
      app, [&] { return toJson(*reply); }, [&] { return sendSummary(*reply); });
}

}  // namespace qp
