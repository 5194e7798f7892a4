#pragma once
// An output stream buffer over a file descriptor that remembers why a write
// failed, so the caller can tell a full disk from a reader that went away.

#include <array>
#include <ostream>
#include <streambuf>

namespace qp {

class FdOutBuf : public std::streambuf {
 public:
  explicit FdOutBuf(int fd);
  ~FdOutBuf() override;
  FdOutBuf(const FdOutBuf&) = delete;
  FdOutBuf& operator=(const FdOutBuf&) = delete;
  // The errno of the first failed write, 0 while every write went through.
  [[nodiscard]] int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool drain();
  bool writeAll(const char* p, size_t n);

  int fd_;
  int error_ = 0;
  std::array<char, 8192> buf_{};
};

// Why the stream's writes failed: the errno an FdOutBuf kept, else EIO.
[[nodiscard]] int outputError(const std::ostream& out);

}  // namespace qp
