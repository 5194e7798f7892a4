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
  auto opened = openNoFollow(path, O_RDWR | O_CREAT, 0600);
  if (!opened) return unexpected(opened.error());
  Fd fd = std::move(*opened);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    if (e == EWOULDBLOCK) return unexpected(errRelayRunning());
    return fail(fmt::format("flock {}: {}", path, strerror(e)));
  }
  return fd;
}

bool relayRunning(const Env& env) {
  auto opened = openNoFollow(env.relayLockPath(), O_RDWR);
  if (!opened) return false;
  Fd fd = std::move(*opened);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
  ::flock(fd.get(), LOCK_UN);
  return false;
}

}  // namespace qp
