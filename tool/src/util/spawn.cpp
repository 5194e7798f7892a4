#include "util/spawn.h"

#include <fmt/format.h>
#include <string.h>

namespace qp {

Status spawnCallStatus(int rc, const char* call) {
  if (rc == 0) return {};
  return fail(fmt::format("{}: {}", call, strerror(rc)));
}

SpawnFileActions::SpawnFileActions()
    : made_(spawnCallStatus(posix_spawn_file_actions_init(&actions_), "posix_spawn_file_actions_init")) {}

SpawnFileActions::~SpawnFileActions() {
  if (made_) posix_spawn_file_actions_destroy(&actions_);
}

Status SpawnFileActions::dup2(int fd, int target) {
  if (!made_) return made_;
  return spawnCallStatus(posix_spawn_file_actions_adddup2(&actions_, fd, target), "posix_spawn_file_actions_adddup2");
}

Status SpawnFileActions::open(int target, const char* path, int flags) {
  if (!made_) return made_;
  return spawnCallStatus(posix_spawn_file_actions_addopen(&actions_, target, path, flags, 0),
                         "posix_spawn_file_actions_addopen");
}

SpawnAttributes::SpawnAttributes() : made_(spawnCallStatus(posix_spawnattr_init(&attr_), "posix_spawnattr_init")) {}

SpawnAttributes::~SpawnAttributes() {
  if (made_) posix_spawnattr_destroy(&attr_);
}

Status SpawnAttributes::setSignalDefaults(const sigset_t& signals) {
  if (!made_) return made_;
  return spawnCallStatus(posix_spawnattr_setsigdefault(&attr_, &signals), "posix_spawnattr_setsigdefault");
}

Status SpawnAttributes::setSignalMask(const sigset_t& mask) {
  if (!made_) return made_;
  return spawnCallStatus(posix_spawnattr_setsigmask(&attr_, &mask), "posix_spawnattr_setsigmask");
}

Status SpawnAttributes::setProcessGroup(pid_t group) {
  if (!made_) return made_;
  return spawnCallStatus(posix_spawnattr_setpgroup(&attr_, group), "posix_spawnattr_setpgroup");
}

Status SpawnAttributes::setFlags(short flags) {
  if (!made_) return made_;
  return spawnCallStatus(posix_spawnattr_setflags(&attr_, flags), "posix_spawnattr_setflags");
}

}  // namespace qp
