/*
 * Reads the admin token from the first line of its file, after first creating the file with a
 * random token when that is asked for and none exists. The token is always read back from disk, so
 * when two starts race, both end up with the one that was written.
 */
#include "admin_token.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "secrets.h"

namespace server {
namespace {

bool writeNewToken(const std::string& path, std::string& error) {
  // O_EXCL lets just one process create the file, and the mode is given at creation so there is no
  // moment when other users can read it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return true;  // written meanwhile by another start
    error = "cannot create the admin token file " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text = randomId("qpa_", 40) + "\n";
  // A short write counts as a failure.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  // close stands on the left of && so that it runs even after a failed write. On failure the file
  // is removed, else the next start would take a partial token for a real one.
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(path.c_str());
    error = "cannot write the admin token file " + path;
  }
  return ok;
}

}  // namespace

std::optional<std::string> loadAdminToken(const std::string& path, bool create, std::string& error) {
  if (create && ::access(path.c_str(), F_OK) != 0 && !writeNewToken(path, error)) return std::nullopt;
  std::ifstream in(path);
  if (!in) {
    error = "cannot read the admin token file " + path;
    return std::nullopt;
  }
  std::string token;
  std::getline(in, token);
  while (!token.empty() && (token.back() == '\r' || token.back() == ' ' || token.back() == '\t')) token.pop_back();
  if (token.empty()) {
    error = "the admin token file " + path + " is empty";
    return std::nullopt;
  }
  return token;
}

}  // namespace server
