#include "config/brew_link.h"

#include <filesystem>
#include <system_error>

namespace qp {

std::string upgradeProofPath(const std::string& resolved) {
  namespace fs = std::filesystem;
  const fs::path binary(resolved);
  const fs::path bin = binary.parent_path();
  const fs::path version = bin.parent_path();
  const fs::path formula = version.parent_path();
  const fs::path cellar = formula.parent_path();
  if (!binary.is_absolute() || !binary.has_filename() || bin.filename() != "bin" || cellar.filename() != "Cellar") {
    return resolved;
  }
  // A path that ends in "/" or holds "." or ".." parts is not Homebrew's layout.
  for (const fs::path& part : {binary.filename(), version.filename(), formula.filename()}) {
    if (part.empty() || part == "." || part == "..") return resolved;
  }
  fs::path link = cellar.parent_path() / "opt" / formula.filename() / "bin" / binary.filename();
  std::error_code ec;
  if (!fs::equivalent(link, binary, ec) || ec) return resolved;
  return link.string();
}

}  // namespace qp
