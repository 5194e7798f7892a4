#include "cli/output.h"

#include "cli/exit_code.h"
#include "util/escape.h"

namespace qp {

Status writeJSONLine(std::ostream& w, const Json& value) {
  w << dumpCompact(value) << '\n';
  w.flush();
  if (!w) return qp::fail("could not write the output");
  return {};
}

int printJSON(App& app, const Json& value) {
  // A failed write is told once, by the dispatcher, when the command is done.
  app.out << dumpIndented(value) << '\n';
  app.out.flush();
  return kExitOk;
}

int jsonFail(App& app, const std::string& code, const std::string& message, int exitCode) {
  Json obj = Json::object();
  obj["ok"] = false;
  obj["error"] = Json{{"code", code}, {"message", message}};
  (void)writeJSONLine(app.out, obj);
  return exitCode == kExitOk ? kExitError : exitCode;
}

std::pair<std::string, int> errorCode(const Error& err) {
  if (isKind(err, ErrorKind::cancelled)) return {"interrupted", kExitInterrupted};
  if (const Error* api = findKind(err, ErrorKind::api)) {
    if (!api->code.empty()) return {api->code, kExitError};
    switch (api->status) {
      case 401: return {"unauthorized", kExitError};
      case 403: return {"forbidden", kExitError};
      case 404: return {"not_found", kExitError};
      case 429: return {"rate_limited", kExitError};
      default: break;
    }
    if (api->status >= 500) return {"server_error", kExitError};
    return {"http_" + std::to_string(api->status), kExitError};
  }
  if (isKind(err, ErrorKind::net)) return {"network", kExitError};
  if (isKind(err, ErrorKind::relayRunning)) return {"relay_running", kExitError};
  if (isKind(err, ErrorKind::chatNoAccess)) return {"no_access", kExitError};
  return {"internal", kExitError};
}

int jsonFailErr(App& app, const Error& err) {
  auto [code, exitCode] = errorCode(err);
  if (isKind(err, ErrorKind::cancelled)) return jsonFail(app, code, "interrupted", exitCode);
  const Error* api = findKind(err, ErrorKind::api);
  return jsonFail(app, code, api ? api->apiMessage : err.text(), exitCode);
}

int fail(App& app, const Error& err) {
  if (isKind(err, ErrorKind::cancelled)) {
    app.err << "error: interrupted\n";
    app.err.flush();
    return kExitInterrupted;
  }
  app.err << "error: " << escapeControls(err.text(), EscapeStyle::terminal) << '\n';
  const Error* api = findKind(err, ErrorKind::api);
  if (api && api->status == 401) {
    app.err << "The server did not accept the key. Make a new one in the dashboard (API keys) and run: quillpost "
               "login <API_KEY>\n";
  }
  app.err.flush();
  return kExitError;
}

}  // namespace qp
