#include "util/pipe.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

namespace qp {
namespace {

Error pipeError(int err) { return makeError(fmt::format("pipe: {}", strerror(err))); }

}  // namespace

#if defined(__linux__)

// Linux makes both ends close-on-exec in the same call, so a child spawned by
// another thread meanwhile never sees them.
Result<Pipe> makePipe() {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return unexpected(pipeError(errno));
  return Pipe{Fd(p[0]), Fd(p[1])};
}

#else

// macOS has no pipe2: the flag is set right after the pipe is made.
Result<Pipe> makePipe() {
  int p[2];
  if (pipe(p) != 0) return unexpected(pipeError(errno));
  Pipe made{Fd(p[0]), Fd(p[1])};
  for (const Fd* end : {&made.readEnd, &made.writeEnd}) {
    if (fcntl(end->get(), F_SETFD, FD_CLOEXEC) != 0) return unexpected(pipeError(errno));
  }
  return made;
}

#endif

Status setNonBlocking(const Fd& fd) {
  int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return unexpected(makeError(fmt::format("fcntl: {}", strerror(errno))));
  }
  return {};
}

}  // namespace qp
