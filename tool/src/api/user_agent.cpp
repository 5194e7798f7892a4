#include "api/user_agent.h"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <array>

#include "config/build_settings.h"
#include "config/system_root.h"

#if defined(__APPLE__)
#include <sys/sysctl.h>
#endif

namespace qp {
namespace {

#if defined(__x86_64__) || defined(_M_X64)
constexpr const char* kArch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr const char* kArch = "arm64";
#else
constexpr const char* kArch = "unknown";
#endif

// The version numbers a release text starts with: digits and dots, without a
// trailing dot; empty when it starts with neither.
std::string leadingVersion(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.')) ++n;
  while (n > 0 && text[n - 1] == '.') --n;
  return std::string(text.substr(0, n));
}

// A simulated Mac is a Mac to the server, whatever runs it.
std::string thisOS() {
  if (simulatedMac()) return macOS("");
#if defined(__APPLE__)
  std::array<char, 64> product{};
  size_t size = product.size();
  if (sysctlbyname("kern.osproductversion", product.data(), &size, nullptr, 0) != 0) return macOS("");
  return macOS(std::string_view(product.data(), size > 0 ? size - 1 : 0));
#else
  utsname u{};
  if (uname(&u) != 0) return "unknown";
  return unameOS(u.sysname, u.release);
#endif
}

}  // namespace

std::string userAgentText(std::string_view os, std::string_view arch) {
  return fmt::format("quillpost/{} ({}; {})", kVersion, os, arch);
}

std::string unameOS(std::string_view sysname, std::string_view release) {
  std::string name;
  for (char c : sysname) {
    if (c > ' ' && c < 0x7f) name += c;
  }
  if (name.empty()) name = "unknown";
  std::string version = leadingVersion(release);
  return version.empty() ? name : name + " " + version;
}

std::string macOS(std::string_view productVersion) {
  std::string version = leadingVersion(productVersion);
  return version.empty() ? "macOS" : "macOS " + version;
}

std::string userAgent() { return userAgentText(thisOS(), kArch); }

}  // namespace qp
