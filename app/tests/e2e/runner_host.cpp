// A stand-in for the application's process in the end-to-end tests: keeps one
// relay child and prints "pid N" once it runs, so a test can kill this host
// and watch what becomes of the child.
//
//   quillpost_runner_host runner TOOL   the application's RelayRunner
//   quillpost_runner_host plain TOOL    a bare child: only the tool's own
//                                       parent watch can end it
#include <QCoreApplication>
#include <QProcess>
#include <QTimer>
#include <cstdio>

#include "relay_runner.h"

namespace {

void announce(qint64 pid) {
  std::printf("pid %lld\n", static_cast<long long>(pid));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() != 3 || (args[1] != "runner" && args[1] != "plain")) {
    std::fprintf(stderr, "usage: quillpost_runner_host runner|plain TOOL\n");
    return 64;
  }
  const QString tool = args[2];

  if (args[1] == "plain") {
    QProcess child;
    // No pipes to this process: a write after its death must not be what
    // ends the child.
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(&child, &QProcess::started, [&child] { announce(child.processId()); });
    QObject::connect(&child, &QProcess::finished, &app, [] { QCoreApplication::exit(1); });
    child.start(tool, {"relay", "run", "--events", "json"});
    return QCoreApplication::exec();
  }

  quillpost::RelayRunner runner(tool, false);
  runner.start();
  QTimer poll;
  qint64 announced = 0;
  QObject::connect(&poll, &QTimer::timeout, [&runner, &announced] {
    qint64 pid = runner.childPid();
    if (pid > 0 && pid != announced && runner.childRunning()) announce(announced = pid);
  });
  poll.start(20);
  return QCoreApplication::exec();
}
