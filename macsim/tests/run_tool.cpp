/*
 * Starts a program with its output and errors on two pipes and gathers both until each reaches end
 * of file or the deadline passes. One poll loop serves both pipes, so a child that fills one does
 * not block while the parent waits on the other. The child is then reaped and its status becomes
 * the result.
 */
#include "run_tool.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "spawn_child.h"
#include "util/pipe.h"

namespace macsim::test {

RunResult runTool(const std::string& path, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env, std::chrono::milliseconds deadline) {
  RunResult r;
  auto outPipe = qp::makePipe();
  auto errPipe = qp::makePipe();
  if (!outPipe || !errPipe) return r;

  std::vector<std::string> envStore = qp::testsupport::environmentWith(env);
  qp::testsupport::ChildOutput output;
  output.fd = outPipe->writeEnd.get();
  output.errFd = errPipe->writeEnd.get();
  auto started = qp::testsupport::spawnChild(path, args, output, &envStore);
  // The parent's copies of the write ends must go, since a pipe reports end of file only when no
  // writer is left.
  outPipe->writeEnd.reset();
  errPipe->writeEnd.reset();
  if (!started) {
    r.err = started.error();
    return r;
  }
  const pid_t pid = *started;

  auto end = std::chrono::steady_clock::now() + deadline;
  // release() leaves closing to this function; poll skips an entry whose fd is -1, so a finished
  // pipe drops out.
  pollfd fds[2] = {{outPipe->readEnd.release(), POLLIN, 0}, {errPipe->readEnd.release(), POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      r.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and reports -1 too.
  r.exitCode = (!r.timedOut && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace macsim::test
