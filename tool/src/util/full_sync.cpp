#include "util/full_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qp {
namespace {

int plainSync(int fd) {
  while (fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

#if defined(F_FULLFSYNC)

// macOS's fsync stops at the drive, whose cache a power cut can lose; only
// F_FULLFSYNC asks the drive to write its cache out. Some file systems (network
// shares, FAT, a few external drives) refuse it, and fsync is their best.
int syncToDisk(int fd) {
  if (fcntl(fd, F_FULLFSYNC) == 0) return 0;
  return plainSync(fd);
}

#else

// Elsewhere fsync already reaches the disk.
int syncToDisk(int fd) { return plainSync(fd); }

#endif

}  // namespace qp
