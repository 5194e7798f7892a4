#include "util/host_name.h"

#include <fmt/format.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace qp {

Result<std::string> hostName() {
  // POSIX's floor for the limit, for a system that will not say.
  constexpr long kFallbackMax = 255;
  long max = sysconf(_SC_HOST_NAME_MAX);
  if (max <= 0) max = kFallbackMax;
  // One more for the terminator, which Darwin leaves out of a name that fills the buffer.
  std::vector<char> buf(static_cast<size_t>(max) + 1, '\0');
  if (gethostname(buf.data(), buf.size() - 1) != 0) return fail(fmt::format("host name: {}", strerror(errno)));
  return std::string(buf.data());
}

}  // namespace qp
