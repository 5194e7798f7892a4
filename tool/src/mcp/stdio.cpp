#include "mcp/stdio.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "cli/exit_code.h"
#include "mcp/jsonrpc.h"
#include "mcp/line_splitter.h"
#include "mcp/server.h"
#include "util/pipe.h"

namespace qp::mcp {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

int serveStdio(const App& app, int inFd, StopToken stop) {
  auto wake = makePipe();
  if (!wake) {
    app.err << "quillpost mcp: " << wake.error().text() << '\n';
    return kExitError;
  }
  StopCallback onStop(stop, [fd = wake->writeEnd.get()] {
    char byte = 1;
    (void)!::write(fd, &byte, 1);
  });

  std::atomic<bool> outputGone{false};
  Server server(app, [&app, &outputGone](const Json& message) {
    if (outputGone.load()) return;
    app.out << dumpCompact(message) << '\n';
    app.out.flush();
    if (!app.out) outputGone.store(true);
  });
  LineSplitter lines(
      kMaxLine, [&server](std::string_view line) { server.handleLine(line); },
      [&server] { server.refuse(kInvalidRequest, "Invalid request: the message is longer than 1 MiB"); });

  std::string chunk(kReadChunk, '\0');
  for (;;) {
    if (outputGone.load()) {
      app.err << "quillpost mcp: the client stopped reading; stopping\n";
      server.stopAll();
      return kExitOk;
    }
    pollfd fds[2] = {{.fd = inFd, .events = POLLIN, .revents = 0},
                     {.fd = wake->readEnd.get(), .events = POLLIN, .revents = 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      app.err << "quillpost mcp: poll: " << std::strerror(errno) << '\n';
      server.stopAll();
      return kExitError;
    }
    if (fds[1].revents != 0 || stop.stop_requested()) {
      server.stopAll();
      return kExitInterrupted;
    }
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(inFd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      app.err << "quillpost mcp: reading standard input: " << std::strerror(errno) << '\n';
      server.stopAll();
      return kExitError;
    }
    if (n == 0) {
      lines.finish();
      server.finish();
      return kExitOk;
    }
    lines.feed(std::string_view(chunk.data(), static_cast<size_t>(n)));
  }
}

}  // namespace qp::mcp
