#include "cli/reporter.h"

#include "cli/output.h"
#include "util/escape.h"

namespace qp {
namespace {

constexpr const char* kNewKeyHint =
    "The server did not accept the key. Make a new one in the dashboard (API keys) and run: quillpost login "
    "<API_KEY>\n";

int writeReport(App& app, const Report& r) {
  if (app.json && !r.json.is_null()) {
    if (r.line) return writeJSONLine(app.out, r.json) ? r.exit : kExitError;
    // A failed write is told once, by the dispatcher, when the command is done.
    app.out << dumpIndented(r.json) << '\n';
    app.out.flush();
    return r.exit;
  }
  if (!r.text.empty()) {
    app.out << r.text;
    app.out.flush();
  }
  return r.textExit.value_or(r.exit);
}

int writeJsonFailure(App& app, const Failure& f) {
  int exit = f.jsonExit.value_or(f.exit);
  if (exit == kExitOk) exit = kExitError;
  if (!f.json.is_null()) {
    app.out << dumpIndented(f.json) << '\n';
    app.out.flush();
    return exit;
  }
  Json obj = Json::object();
  obj["ok"] = false;
  obj["error"] = Json{{"code", f.code}, {"message", f.message.value_or(f.error.text())}};
  addRetryAfter(obj["error"], f.error);
  (void)writeJSONLine(app.out, obj);
  return exit;
}

int writeFailure(App& app, const Failure& f) {
  if (app.json && (!f.code.empty() || !f.json.is_null())) return writeJsonFailure(app, f);
  int exit = f.exit;
  if (f.style == Failure::Style::error && isKind(f.error, ErrorKind::cancelled)) exit = kExitInterrupted;
  app.err << failureText(f);
  if (!f.usage.empty()) app.err << '\n' << f.usage;
  app.err.flush();
  return exit;
}

}  // namespace

std::string failureText(const Failure& f) {
  std::string text;
  switch (f.style) {
    case Failure::Style::plain:
      text = f.error.text() + '\n';
      break;
    case Failure::Style::verbatim:
      text = "error: " + f.error.text() + '\n';
      break;
    case Failure::Style::error:
      if (isKind(f.error, ErrorKind::cancelled)) {
        text = "error: interrupted\n";
        break;
      }
      text = "error: " + escapeControls(f.error.text(), EscapeStyle::terminal) + '\n';
      if (const Error* api = findKind(f.error, ErrorKind::api); api && api->status == 401) text += kNewKeyHint;
      break;
  }
  return text + f.hint;
}

int report(App& app, const Outcome& outcome) {
  return outcome ? writeReport(app, *outcome) : writeFailure(app, outcome.error());
}

}  // namespace qp
