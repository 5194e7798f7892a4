// When the application dies, however it dies, its relay does not outlive it.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <csignal>

#include "e2e_world.h"

using namespace quillpost;
using namespace quillpost::e2e;

namespace {

// The relay child's pid as the host announces it, 0 when it does not.
qint64 announcedPid(QProcess& host, int timeoutMs) {
  QByteArray seen;
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < timeoutMs) {
    if (!host.waitForReadyRead(200) && host.state() == QProcess::NotRunning) return 0;
    seen += host.readAllStandardOutput();
    qsizetype at = seen.indexOf("pid ");
    qsizetype end = seen.indexOf('\n', at);
    if (at >= 0 && end > at) return seen.mid(at + 4, end - at - 4).toLongLong();
  }
  return 0;
}

}  // namespace

// "runner": the application's RelayRunner (the kernel's parent-death signal and
// the relay's parent watch both apply). "plain": a child with no pipes and no
// parent-death signal, so only the relay's own watch can end it.
TEST(KilledApplication, LeavesNoRelayRunning) {
  for (const char* mode : {"runner", "plain"}) {
    SCOPED_TRACE(mode);
    E2EWorld w;
    ASSERT_TRUE(w.problem().isEmpty()) << w.problem().toStdString();
    ASSERT_FALSE(w.pairWithTool().isEmpty());

    QProcess host;
    host.setStandardErrorFile(QProcess::nullDevice());
    host.start(QStringLiteral(QUILLPOST_RUNNER_HOST), {QString::fromLatin1(mode), E2EWorld::tool()});
    qint64 relay = announcedPid(host, 20000);
    ASSERT_GT(relay, 0);
    // The relay has checked in: it runs its loop and watches its parent.
    ASSERT_TRUE(test::waitUntil(
        [&] {
          testkit::Json syncs = w.server().requests("/api/v1/device/sync");
          return !syncs["requests"].empty();
        },
        20000));
    ASSERT_TRUE(test::processAlive(relay));

    ::kill(static_cast<pid_t>(host.processId()), SIGKILL);
    ASSERT_TRUE(host.waitForFinished(5000));
    QElapsedTimer t;
    t.start();
    // The watch looks every 2 s; a clean stop follows.
    bool gone = test::waitUntil([&] { return !test::processAlive(relay); }, 4000);
    if (!gone) ::kill(static_cast<pid_t>(relay), SIGKILL);
    EXPECT_TRUE(gone) << "relay " << relay << " still runs " << t.elapsed() << " ms after";
  }
}
