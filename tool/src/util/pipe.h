#pragma once
// Pipes that no child process inherits by accident.

#include "util/error.h"
#include "util/fd.h"

namespace qp {

// Bytes written to writeEnd come out of readEnd.
struct Pipe {
  Fd readEnd;
  Fd writeEnd;
};

// A pipe with both ends close-on-exec. Fails with the system's reason
// ("pipe: Too many open files").
[[nodiscard]] Result<Pipe> makePipe();

// Reads and writes on fd return at once instead of waiting. Fails with the
// system's reason ("fcntl: Bad file descriptor").
[[nodiscard]] Status setNonBlocking(const Fd& fd);

}  // namespace qp
