#include "relay/lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "util/atomic_file.h"

namespace qp {

Result<Fd> lockRelay(const Env& env) {
  if (auto st = makePrivateDirs(env.ConfigDir); !st) return unexpected(st.error());
  std::string path = env.relayLockPath();
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(fmt::format("open {}: {}", path, strerror(errno)));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    if (e == EWOULDBLOCK) return unexpected(errRelayRunning());
    return fail(fmt::format("flock {}: {}", path, strerror(e)));
  }
  return fd;
}

bool relayRunning(const Env& env) {
  Fd fd(::open(env.relayLockPath().c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid()) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  ::flock(fd.get(), LOCK_UN);
  return false;
}

}  // namespace qp
