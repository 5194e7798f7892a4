/*
 * Collects output in a fixed buffer and hands it to write() when it fills, on a flush or at
 * destruction. The first failure is kept in error_ and stops later writes, and outputError() reads
 * it back through the stream.
 */
#include "util/fd_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qp {

FdOutBuf::FdOutBuf(int fd) : fd_(fd) { setp(buf_.data(), buf_.data() + buf_.size()); }

// A failure here goes unreported, so flush first if the outcome matters.
FdOutBuf::~FdOutBuf() { (void)drain(); }

bool FdOutBuf::writeAll(const char* p, size_t n) {
  if (error_ != 0) return false;  // once failed, later bytes would only be out of order
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    // Without this, a write that takes nothing would loop forever.
    if (w == 0) {
      error_ = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool FdOutBuf::drain() {
  auto n = static_cast<size_t>(pptr() - pbase());
  // Empties the buffer before writing, so bytes of a failed write are dropped, not retried.
  setp(buf_.data(), buf_.data() + buf_.size());
  return writeAll(buf_.data(), n);
}

FdOutBuf::int_type FdOutBuf::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize FdOutBuf::xsputn(const char* s, std::streamsize n) {
  auto room = epptr() - pptr();
  if (n <= room) {
    std::memcpy(pptr(), s, static_cast<size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  // Buffered bytes go first to keep the order; the large block then bypasses the buffer.
  if (!drain() || !writeAll(s, static_cast<size_t>(n))) return 0;
  return n;
}

int FdOutBuf::sync() { return drain() ? 0 : -1; }

int outputError(const std::ostream& out) {
  if (const auto* fd = dynamic_cast<const FdOutBuf*>(out.rdbuf()); fd != nullptr && fd->error() != 0)
    return fd->error();
  return EIO;
}

}  // namespace qp
