#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "util/fd_output.h"

int main(int argc, char** argv) {
  // A reader that went away shows as a failed write (EPIPE), which the
  // dispatcher turns into a quiet end instead of a killed process.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  // Standard error is tied to this stream, and the runtime flushes standard
  // error once more after main returns: so the stream lives to the very end
  // (it is never freed) and is untied before that last flush.
  static auto* outBuf = new qp::FdOutBuf(STDOUT_FILENO);
  static auto* out = new std::ostream(outBuf);
  std::cerr.tie(out);  // what was written before an error line comes before it
  int code = qp::run(args, *out, std::cerr);
  out->flush();
  std::cerr.tie(nullptr);
  return code;
}
