#include "mac/paths.h"

#include <cstdlib>

#include "config/build_settings.h"

namespace qp {

std::string systemPath(std::string_view macPath) {
  if constexpr (kSystemRootSeam) {
    const char* root = std::getenv("QUILLPOST_SYSTEM_ROOT");
    if (root != nullptr && root[0] != '\0') {
      std::string r(root);
      while (!r.empty() && r.back() == '/') r.pop_back();
      return r + std::string(macPath);
    }
  }
  return std::string(macPath);
}

}  // namespace qp
