#include "util/atomic_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "util/fd.h"
#include "util/full_sync.h"

namespace qp {
namespace fs = std::filesystem;

namespace {
std::string randomSuffix() {
  static thread_local std::mt19937_64 rng(std::random_device{}() ^ static_cast<unsigned long>(getpid()));
  return fmt::format("{:x}", rng());
}
Error sysError(const std::string& op, const std::string& path, int err) {
  return makeError(fmt::format("{} {}: {}", op, path, strerror(err)));
}
}  // namespace

Status makePrivateDirs(const std::string& dir) {
  std::error_code ec;
  fs::path p(dir);
  std::vector<fs::path> missing;
  for (fs::path cur = p; !cur.empty() && !fs::exists(cur, ec); cur = cur.parent_path()) {
    missing.push_back(cur);
    if (cur == cur.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return unexpected(sysError("mkdir", it->string(), errno));
  }
  return checkPrivateDir(dir);
}

Status checkPrivateDir(const std::string& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return unexpected(errNotFound());
    return unexpected(sysError("stat", dir, errno));
  }
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a folder", dir));
  if (st.st_uid != geteuid()) {
    return fail(fmt::format("{} belongs to another user (uid {}); refusing to keep private files in it", dir,
                            static_cast<unsigned long>(st.st_uid)));
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail(
        fmt::format("{} is writable by other users; refusing to keep private files in it (chmod go-w {})", dir, dir));
  }
  return {};
}

Result<Fd> openNoFollow(const std::string& path, int flags, mode_t mode) {
  Fd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.valid()) return fd;
  int err = errno;
  if (err == ENOENT) return unexpected(errNotFound());
  struct stat st {};
  if (err == ELOOP && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return fail(fmt::format("{} is a symbolic link; refusing to follow it", path));
  }
  return unexpected(sysError("open", path, err));
}

Status writeFileAtomic(const std::string& path, std::string_view bytes, mode_t mode) {
  fs::path target(path);
  std::string tmp = (target.parent_path() / ("." + target.filename().string() + ".tmp-" + randomSuffix())).string();
  Fd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return unexpected(sysError("open", tmp, errno));
  auto failWith = [&](const std::string& op, int err) -> Status {
    fd.reset();
    unlink(tmp.c_str());
    return unexpected(sysError(op, tmp, err));
  };
  if (fchmod(fd.get(), mode) != 0) return failWith("chmod", errno);
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t w = write(fd.get(), bytes.data() + off, bytes.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      return failWith("write", errno);
    }
    off += static_cast<size_t>(w);
  }
  if (int err = syncToDisk(fd.get()); err != 0) return failWith("sync", err);
  if (close(fd.release()) != 0) return failWith("close", errno);
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return unexpected(sysError("rename", tmp, err));
  }
  return {};
}

Result<std::string> readWholeFile(const std::string& path, size_t maxBytes) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return unexpected(errNotFound());
    return unexpected(sysError("open", path, errno));
  }
  return readAll(fd.get(), path, maxBytes);
}

Result<std::string> readAll(int fd, const std::string& path, size_t maxBytes) {
  std::string out;
  // A file read whole is read into room for all of it, not grown chunk by chunk.
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(std::min(static_cast<size_t>(st.st_size), maxBytes) + 1);
  }
  char buf[65536];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      return unexpected(sysError("read", path, errno));
    }
    if (r == 0) break;
    if (static_cast<size_t>(r) > maxBytes - out.size()) {
      return unexpected(makeError(ErrorKind::damaged, fmt::format("{} is larger than {} bytes", path, maxBytes)));
    }
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

int removeLeftoverTemporaries(const std::string& path, std::chrono::seconds minAge) {
  fs::path target(path);
  std::string prefix = "." + target.filename().string() + ".tmp-";
  std::error_code ec;
  fs::directory_iterator it(target.parent_path().empty() ? fs::path(".") : target.parent_path(), ec);
  if (ec) return 0;
  auto now = fs::file_time_type::clock::now();
  int removed = 0;
  for (const auto& entry : it) {
    if (!entry.path().filename().string().starts_with(prefix)) continue;
    std::error_code statErr;
    if (!entry.is_regular_file(statErr) || statErr) continue;
    auto written = entry.last_write_time(statErr);
    if (statErr || now - written < minAge) continue;
    if (fs::remove(entry.path(), statErr)) ++removed;
  }
  return removed;
}

}  // namespace qp
