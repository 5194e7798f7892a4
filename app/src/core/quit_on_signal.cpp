#include "quit_on_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>

namespace quillpost {

namespace {
int gSignalPipe[2] = {-1, -1};
bool gQuitRequested = false;

void onSignal(int) {
  char byte = 1;
  // Only async-signal-safe work here; the event loop does the rest.
  [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}
}  // namespace

void quitOnTerminationSignals() {
  if (gSignalPipe[0] >= 0) return;
  if (::pipe(gSignalPipe) != 0) return;
  for (int fd : gSignalPipe) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
    char buffer[16];
    while (::read(gSignalPipe[0], buffer, sizeof buffer) > 0) {
    }
    // Remembered too: a signal that arrives while a launch-time dialog
    // runs ends that dialog's loop, and quit() before the main loop
    // starts would otherwise be lost.
    gQuitRequested = true;
    QCoreApplication::quit();
  });
  struct sigaction action{};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

bool terminationRequested() { return gQuitRequested; }

}  // namespace quillpost
