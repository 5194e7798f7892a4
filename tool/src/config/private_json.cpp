#include "config/private_json.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "util/atomic_file.h"

namespace qp {

Status writePrivateJSON(const std::string& path, const Json& value) {
  return writePrivateText(path, dumpIndented(value) + "\n");
}

Status writePrivateText(const std::string& path, std::string_view text) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (auto st = makePrivateDirs(dir); !st) return st;
  chmod(dir.c_str(), 0700);  // best effort: an existing folder may belong to a setup we cannot change
  return writeFileAtomic(path, text);
}

Result<Json> readPrivateJSON(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return unexpected(errNotFound());
    return fail(fmt::format("stat {}: {}", path, strerror(errno)));
  }
  if ((st.st_mode & 0077) != 0 && chmod(path.c_str(), 0600) != 0) {
    return unexpected(wrap(fmt::format("{} is readable by other users and could not be fixed", path),
                           makeError(fmt::format("chmod {}: {}", path, strerror(errno)))));
  }
  auto bytes = readWholeFile(path);
  if (!bytes) return unexpected(bytes.error());
  auto json = parseJson(*bytes);
  if (!json) return unexpected(wrap(fmt::format("{} is not valid JSON", path), json.error()));
  return json;
}

}  // namespace qp
