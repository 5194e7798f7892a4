#include "relay/lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/atomic_file.h"

namespace qp {

Result<Fd> lockRelay(const Env& env, std::string_view holder) {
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
  // Only the holder writes here; a failure costs the setup commands a hint.
  if (::ftruncate(fd.get(), 0) == 0) {
    std::string line = std::string(holder) + "\n";
    [[maybe_unused]] auto n = ::pwrite(fd.get(), line.data(), line.size(), 0);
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

namespace qp {

std::string relayHolder(const Env& env) {
  if (!relayRunning(env)) return {};
  Fd fd(::open(env.relayLockPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return {};
  char buf[32];
  ssize_t n = ::pread(fd.get(), buf, sizeof buf, 0);
  if (n <= 0) return {};
  std::string text(buf, static_cast<size_t>(n));
  return text.substr(0, text.find('\n'));
}

}  // namespace qp
