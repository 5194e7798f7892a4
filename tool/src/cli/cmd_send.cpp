// send: queue one text for one or more recipients.
#include <fmt/format.h>

#include "api/records.h"
#include "cli/api_client.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/output.h"
#include "cli/stdin_input.h"
#include "cli/text_format.h"
#include "cli/text_usage.h"
#include "util/columns.h"
#include "util/signals.h"
#include "util/strings.h"

namespace qp {
namespace {

constexpr size_t kMaxStdinText = 65'536;

int usageError(App& app, const std::string& message) {
  app.err << "error: " << message << "\n\n" << sendUsage();
  app.err.flush();
  return 64;
}

std::string countText(size_t n) { return n == 1 ? "1 text" : fmt::format("{} texts", n); }

void printSummary(App& app, const SendReply& reply) {
  std::string device;
  if (!reply.Messages.empty() && !reply.Messages.front().DeviceName.empty())
    device = " on " + reply.Messages.front().DeviceName;
  if (!reply.Messages.empty() && !reply.Messages.front().ScheduledAt.empty()) {
    app.out << fmt::format("Scheduled {} for {}{}.\n", countText(reply.Messages.size()),
                           localTime(reply.Messages.front().ScheduledAt), device);
  } else {
    app.out << fmt::format("Queued {}{}.\n", countText(reply.Messages.size()), device);
  }
  std::string rows;
  for (const auto& m : reply.Messages) rows += fmt::format("  {}\t{}\t{}\n", m.ID, m.Contact, m.Status);
  app.out << alignColumns(rows);
  if (reply.Messages.size() == 1) app.out << fmt::format("Check it: quillpost status {}\n", reply.Messages.front().ID);
  app.out.flush();
}

}  // namespace

int cmdSend(App& app, const Args& args) {
  auto flags = newFlags("send");
  MultiFlag to;
  std::string text, device, at, server;
  bool json = false;
  flags->multiFlag("to", &to);
  flags->stringFlag("text", &text);
  flags->stringFlag("device", &device);
  flags->stringFlag("at", &at);
  flags->boolFlag("json", &json);
  flags->stringFlag("server", &server);
  auto parsed = parse(app, *flags, sendUsage(), args);
  if (!parsed.ok) return parsed.code;
  if (!parsed.positional.empty()) {
    return usageError(app, fmt::format("unexpected {}. Put the message in --text \"...\"", quote(parsed.positional[0])));
  }
  if (to.values.empty()) return usageError(app, "add a recipient with --to");

  if (text == "-") {
    auto input = readStdinUpTo(kMaxStdinText);
    if (!input) return fail(app, input.error());
    text = std::move(*input);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  }
  if (trimView(text).empty()) return usageError(app, "add the message with --text");

  SendRequest request;
  request.To = to.values;
  request.Text = text;
  request.DeviceID = device;
  if (!at.empty()) {
    auto when = parseWhen(at);
    if (!when) {
      app.err << "error: " << when.error().text() << '\n';
      return 64;
    }
    request.ScheduledAt = iso(*when);
  }

  auto api = apiClient(app, server);
  if (!api.client) return api.code;
  SignalStop interrupt;
  Json body = toJson(request);
  SendReply reply;
  if (auto st = api.client->doRequest(interrupt.token(), "POST", "/messages", &body, reply); !st) {
    return fail(app, st.error());
  }
  if (json) return printJSON(app, toJson(reply));
  printSummary(app, reply);
  return 0;
}

}  // namespace qp
