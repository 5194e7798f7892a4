#include "mac/run_out.h"

#include "util/strings.h"
#include "util/subprocess.h"

namespace qp {

RunOutResult runOut(const std::string& program, const std::vector<std::string>& args) {
  ProcessSpec call;
  call.program = program;
  call.args = args;
  call.timeout = std::chrono::seconds(5);
  call.captureStderr = false;
  RunOutResult r;
  auto res = runProcess(StopToken{}, call);
  if (!res) {
    r.err = res.error();
    return r;
  }
  r.out = trim(res->out);
  r.err = processError(*res);
  return r;
}

}  // namespace qp
