#pragma once
#include <string>
#include <string_view>

namespace qp {

struct MacOSVersion {
  std::string product;  // e.g. 14.5; empty when sw_vers gives nothing
  std::string build;    // e.g. 23F79
};

// Asks sw_vers for the product and build versions; failures give empty texts.
[[nodiscard]] MacOSVersion macOSVersion();
// The number before the first "."; 0 when it cannot be read (treated as modern).
[[nodiscard]] int macOSMajor(std::string_view productVersion);
// Whether Messages on this release knows only the old script words: OS X
// 10.15 and earlier. Big Sur also reports itself as 10.16 (to programs built
// for older releases, or with SYSTEM_VERSION_COMPAT=1), and an unreadable
// version counts as modern.
[[nodiscard]] bool oldScriptWords(std::string_view productVersion);
// "macOS 14.5 (23F79)", "macOS 14.5" without a build, "macOS" without a version.
[[nodiscard]] std::string osString(const MacOSVersion& v);
// osString of this Mac.
[[nodiscard]] std::string osString();

}  // namespace qp
