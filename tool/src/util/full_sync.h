#pragma once
// Making written bytes survive a power cut.

namespace qp {

// Flushes a file's written bytes to the disk itself, not just to the drive's
// cache. Returns 0, or the errno of the failure.
[[nodiscard]] int syncToDisk(int fd);

}  // namespace qp
