#include "mac/paths.h"

#include <cstdlib>

namespace qp {

std::string systemPath(std::string_view macPath) {
  const char* root = std::getenv("QUILLPOST_SYSTEM_ROOT");
  if (root == nullptr || root[0] == '\0') return std::string(macPath);
  std::string r(root);
  while (!r.empty() && r.back() == '/') r.pop_back();
  return r + std::string(macPath);
}

}  // namespace qp
