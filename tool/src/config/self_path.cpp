#include "config/self_path.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/env.h"
#include "util/strings.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace qp {

Result<std::string> startedExecutablePath() {
  std::string path;
#if defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return fail("the system did not tell the executable's path");
  path = buf.data();
#else
  std::vector<char> buf(PATH_MAX + 1, '\0');
  ssize_t n = readlink("/proc/self/exe", buf.data(), PATH_MAX);
  if (n <= 0) return fail(std::string("readlink /proc/self/exe: ") + strerror(errno));
  path.assign(buf.data(), static_cast<size_t>(n));
#endif
  if (path.empty()) return fail("the system did not tell the executable's path");
  return absolutePath(path);
}

Result<std::string> executablePath() {
  auto started = startedExecutablePath();
  if (!started) return started;
  char* resolved = realpath(started->c_str(), nullptr);
  if (resolved == nullptr) return fail(std::string("resolving ") + *started + ": " + strerror(errno));
  std::string out(resolved);
  free(resolved);
  return out;
}

bool runByLaunchAgent() { return getEnv("QUILLPOST_LAUNCHD") == "1"; }

std::string agentProgramPath() {
  auto started = startedExecutablePath();
  if (!started) return {};
  auto resolved = executablePath();
  return resolved ? *resolved : *started;
}

}  // namespace qp
