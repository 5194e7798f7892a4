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
// "macOS 14.5 (23F79)", "macOS 14.5" without a build, "macOS" without a version.
[[nodiscard]] std::string osString(const MacOSVersion& v);
// osString of this Mac.
[[nodiscard]] std::string osString();

}  // namespace qp
