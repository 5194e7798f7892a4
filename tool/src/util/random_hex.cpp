#include "util/random_hex.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace qp {
namespace {

bool readUrandom(unsigned char* buf, size_t n) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  return got == n;
}

// getentropy gives at most 256 bytes a call.
bool systemRandom(unsigned char* buf, size_t n) {
  for (size_t done = 0; done < n;) {
    size_t part = std::min<size_t>(n - done, 256);
    if (getentropy(buf + done, part) != 0) return readUrandom(buf, n);
    done += part;
  }
  return true;
}

}  // namespace

Result<std::string> randomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (!systemRandom(raw.data(), raw.size())) {
    return fail(std::string("reading the system's random source: ") + std::strerror(errno));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes);
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

}  // namespace qp
