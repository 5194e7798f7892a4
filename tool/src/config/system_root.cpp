#include "config/system_root.h"

#include <cstdlib>

#include "config/build_settings.h"

namespace qp {

bool simulatedMac() {
  if constexpr (kSystemRootSeam) {
    const char* root = std::getenv("QUILLPOST_SYSTEM_ROOT");
    return root != nullptr && root[0] != '\0';
  }
  return false;
}

bool macLayout() {
#if defined(__APPLE__)
  return true;
#else
  return simulatedMac();
#endif
}

}  // namespace qp
