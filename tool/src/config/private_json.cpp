#include "config/private_json.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "util/atomic_file.h"

namespace qp {
namespace {

Error damaged(Error e) {
  e.kind = ErrorKind::damaged;
  return e;
}

}  // namespace

Status writePrivateJSON(const std::string& path, const Json& value) {
  return writePrivateText(path, dumpIndented(value) + "\n");
}

Status writePrivateText(const std::string& path, std::string_view text) {
  // A folder we create is 0700; one that exists keeps its mode (it may be
  // shared, like /tmp) and is only used when it is ours alone.
  if (auto st = makePrivateDirs(std::filesystem::path(path).parent_path().string()); !st) return st;
  return writeFileAtomic(path, text);
}

Result<Json> readPrivateJSON(const std::string& path, const JsonShape& shape) {
  auto bytes = readPrivateText(path);
  if (!bytes) return unexpected(bytes.error());
  return parsePrivateJSON(path, *bytes, shape);
}

Result<std::string> readPrivateText(const std::string& path) {
  if (auto dir = checkPrivateDir(std::filesystem::path(path).parent_path().string()); !dir) {
    return unexpected(dir.error());
  }
  // Non-blocking so that a FIFO put in the file's place cannot hang the open.
  auto fd = openNoFollow(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return unexpected(fd.error());
  struct stat st{};
  if (fstat(fd->get(), &st) != 0) return fail(fmt::format("stat {}: {}", path, strerror(errno)));
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("{} is not a regular file", path));
  if ((st.st_mode & 0077) != 0 && fchmod(fd->get(), 0600) != 0) {
    return unexpected(wrap(fmt::format("{} is readable by other users and could not be fixed", path),
                           makeError(fmt::format("chmod {}: {}", path, strerror(errno)))));
  }
  if (static_cast<unsigned long long>(st.st_size) > kMaxPrivateFileBytes) {
    return unexpected(
        damaged(makeError(fmt::format("{} is damaged: larger than {} MiB", path, kMaxPrivateFileBytes >> 20))));
  }
  return readAll(fd->get(), path, kMaxPrivateFileBytes);
}

Result<Json> parsePrivateJSON(const std::string& path, std::string_view bytes, const JsonShape& shape) {
  auto json = parseJson(bytes);
  if (!json) return unexpected(damaged(wrap(fmt::format("{} is not valid JSON", path), json.error())));
  if (auto misfit = shapeMisfit(*json, shape)) {
    return unexpected(damaged(makeError(fmt::format("{} is damaged: {}", path, *misfit))));
  }
  return json;
}

Result<std::string> setAsideDamaged(const std::string& path, SysTime at) {
  std::string stamp = isoSeconds(at);  // 2026-12-15T12:34:56Z -> 20261215T123456Z
  std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
  std::string base = path + ".damaged-" + stamp;
  std::string aside = base;
  struct stat st{};
  for (int n = 2; lstat(aside.c_str(), &st) == 0; ++n) aside = fmt::format("{}-{}", base, n);
  if (std::rename(path.c_str(), aside.c_str()) != 0) {
    return fail(fmt::format("could not move {} aside: {}", path, strerror(errno)));
  }
  return aside;
}

}  // namespace qp
