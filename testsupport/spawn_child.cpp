#include "spawn_child.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace qp::testsupport {

namespace {

// A NULL-terminated array over strings that outlive it.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&fa_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&fa_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  void open(int fd, const char* path, int flags, mode_t mode) {
    if (ok_) ok_ = ::posix_spawn_file_actions_addopen(&fa_, fd, path, flags, mode) == 0;
  }
  void dup(int from, int to) {
    if (ok_) ok_ = ::posix_spawn_file_actions_adddup2(&fa_, from, to) == 0;
  }
  [[nodiscard]] bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_{};
  bool ok_ = false;
};

}  // namespace

std::vector<std::string> environmentWith(const EnvList& over) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    bool overridden = false;
    for (const auto& [k, v] : over) overridden |= kv.starts_with(k + "=");
    if (!overridden) out.push_back(kv);
  }
  for (const auto& [k, v] : over) out.push_back(k + "=" + v);
  return out;
}

std::expected<pid_t, std::string> spawnChild(const std::string& program, const std::vector<std::string>& args,
                                             const ChildOutput& output, const std::vector<std::string>* env) {
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(argStore);
  std::vector<std::string> envStore = env != nullptr ? *env : std::vector<std::string>{};
  std::vector<char*> envp = pointers(envStore);

  FileActions fa;
  fa.open(0, "/dev/null", O_RDONLY, 0);
  if (output.fd >= 0) {
    fa.dup(output.fd, 1);
  } else {
    fa.open(1, output.file.empty() ? "/dev/null" : output.file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  }
  if (output.errFd >= 0) {
    fa.dup(output.errFd, 2);
  } else {
    fa.dup(1, 2);
  }
  if (!fa.ok()) return std::unexpected("cannot prepare the standard streams of " + program);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), fa.get(), nullptr, argv.data(), env != nullptr ? envp.data() : environ);
  if (rc != 0) return std::unexpected("cannot start " + program + ": " + std::strerror(rc));
  return pid;
}

bool runQuiet(const std::string& program, const std::vector<std::string>& args) {
  auto pid = spawnChild(program, args, ChildOutput{});
  if (!pid) return false;
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qp::testsupport
