#include "mac/macos_version.h"

#include <charconv>

#include "mac/paths.h"
#include "mac/run_out.h"

namespace qp {

MacOSVersion macOSVersion() {
  MacOSVersion v;
  v.product = runOut(systemPath(kSwVers), {"-productVersion"}).out;
  v.build = runOut(systemPath(kSwVers), {"-buildVersion"}).out;
  return v;
}

int macOSMajor(std::string_view productVersion) {
  std::string_view head = productVersion.substr(0, productVersion.find('.'));
  if (!head.empty() && head[0] == '+' && (head.size() < 2 || head[1] != '-')) head.remove_prefix(1);
  int n = 0;
  auto [p, ec] = std::from_chars(head.data(), head.data() + head.size(), n);
  if (head.empty() || ec != std::errc() || p != head.data() + head.size()) return 0;
  return n;
}

bool oldScriptWords(std::string_view productVersion) {
  int major = macOSMajor(productVersion);
  if (major != 10) return major >= 1 && major < 10;
  size_t dot = productVersion.find('.');
  return dot == std::string_view::npos || macOSMajor(productVersion.substr(dot + 1)) < 16;
}

std::string osString(const MacOSVersion& v) {
  if (v.product.empty()) return "macOS";
  if (v.build.empty()) return "macOS " + v.product;
  return "macOS " + v.product + " (" + v.build + ")";
}

std::string osString() { return osString(macOSVersion()); }

}  // namespace qp
