#include "mac/osa_sender.h"

#include "mac/osa_error.h"
#include "mac/paths.h"
#include "mac/send_script.h"
#include "util/strings.h"
#include "util/subprocess.h"

namespace qp {

OsaSender newOsaSender(bool legacy) {
  OsaSender s;
  std::string over = getEnv("QUILLPOST_OSASCRIPT");
  s.osascript = over.empty() ? systemPath(kOsascript) : over;
  s.legacy = legacy;
  return s;
}

Status OsaSender::send(StopToken stop, Service service, const std::string& to, const std::string& text) {
  ProcessSpec call;
  call.program = osascript;
  call.args = scriptArgs(sendScript(service, to, text, legacy));
  call.timeout = timeout;
  call.captureStdout = true;  // read and ignored, so the runner never blocks on a full pipe
  call.captureStderr = true;
  call.pipeGrace = std::chrono::seconds(2);
  auto run = runProcess(stop, call);
  if (run && run->success()) return {};
  if (run && run->timedOut) {
    return unexpected(sendError(
        "MESSAGES_TIMEOUT",
        "Messages did not answer within 150 s. If macOS asked whether quillpost may control Messages, click OK.", 0));
  }
  // Killed from outside before it answered: Messages may have taken the
  // text already, so this is no refusal.
  if (run && run->termSignal != 0) {
    return unexpected(sendError(
        "MESSAGES_INTERRUPTED",
        "osascript was stopped by a signal before Messages answered. Check Messages on the Mac before sending it "
        "again.",
        0));
  }
  return unexpected(classifyOsaError(service, run ? trim(run->err) : std::string()));
}

Status compileCheck(StopToken stop, bool legacy) {
  std::string script =
      sendScript(Service::sms, "+15555550100", "Quillpost doctor \"check\"\n\u2713 \U0001F44D", legacy);
  ProcessSpec call;
  call.program = systemPath(kOsacompile);
  call.args = scriptArgs(script);
  call.args.emplace_back("-o");
  call.args.emplace_back("/dev/null");
  call.captureStdout = false;
  call.captureStderr = true;
  // The doctor bounds the whole run; this keeps a hung compiler from outliving it.
  call.timeout = std::chrono::seconds(60);
  auto run = runProcess(stop, call);
  if (!run) return unexpected(makeError(trim(" " + run.error().text())));
  auto err = processError(*run);
  if (!err) return {};
  return unexpected(makeError(trim(run->err + " " + err->text())));
}

}  // namespace qp
