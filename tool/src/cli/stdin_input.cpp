#include "cli/stdin_input.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qp {

Result<std::string> readStdinUpTo(size_t maxBytes) {
  std::string out;
  char buf[8192];
  while (out.size() < maxBytes) {
    size_t want = std::min(sizeof buf, maxBytes - out.size());
    ssize_t n = read(STDIN_FILENO, buf, want);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return qp::fail(std::string("reading standard input: ") + std::strerror(errno));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

void promptAtTerminal(std::ostream& err, std::string_view prompt) {
  if (isatty(STDIN_FILENO) == 0) return;
  err << prompt << '\n';
  err.flush();
}

Result<std::string> readStdinLine(size_t maxBytes) {
  // Byte by byte, so that nothing after the line is taken from the pipe.
  std::string out;
  while (out.size() < maxBytes) {
    char c = 0;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return qp::fail(std::string("reading standard input: ") + std::strerror(errno));
    }
    if (c == '\n') break;
    out += c;
  }
  return out;
}

}  // namespace qp
