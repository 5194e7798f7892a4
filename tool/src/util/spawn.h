#pragma once
// Owned posix_spawn file actions and attributes: each call is checked, and a
// refusal comes back as an error naming the call and the system's reason
// ("posix_spawn_file_actions_adddup2: Bad file descriptor").

#include <signal.h>
#include <spawn.h>

#include "util/error.h"

namespace qp {

// What the child does with its descriptors before it runs the program.
class SpawnFileActions {
 public:
  SpawnFileActions();
  ~SpawnFileActions();
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;

  // The child's `target` becomes a copy of this process's `fd`.
  [[nodiscard]] Status dup2(int fd, int target);
  // The child's `target` is `path`, opened with `flags`.
  [[nodiscard]] Status open(int target, const char* path, int flags);
  // The actions, once every call above has succeeded.
  [[nodiscard]] const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  Status made_;
};

// How the child starts: its signal dispositions, mask and process group.
class SpawnAttributes {
 public:
  SpawnAttributes();
  ~SpawnAttributes();
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  // These signals get their default action in the child.
  [[nodiscard]] Status setSignalDefaults(const sigset_t& signals);
  [[nodiscard]] Status setSignalMask(const sigset_t& mask);
  // 0: the child leads a new group of its own.
  [[nodiscard]] Status setProcessGroup(pid_t group);
  // The POSIX_SPAWN_* flags that make the settings above take effect.
  [[nodiscard]] Status setFlags(short flags);
  [[nodiscard]] const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  Status made_;
};

// Error for a posix_spawn* call that returned `rc` (an errno value): the
// call's name and the system's reason; success when rc is 0.
[[nodiscard]] Status spawnCallStatus(int rc, const char* call);

}  // namespace qp
