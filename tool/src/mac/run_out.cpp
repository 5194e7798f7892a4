#include "mac/run_out.h"

#include "util/strings.h"
#include "util/subprocess.h"

namespace qp {

RunOutResult runOut(const std::string& program, const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  spec.timeout = std::chrono::seconds(5);
  spec.captureStderr = false;
  RunOutResult r;
  auto res = runProcess(std::stop_token{}, spec);
  if (!res) {
    r.err = res.error();
    return r;
  }
  r.out = trim(res->out);
  r.err = processError(*res);
  return r;
}

}  // namespace qp
