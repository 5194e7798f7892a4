// The real menu-bar application on a virtual display with a tray host,
// against the stand-in server and the simulated Mac. One display serves
// every case here. The application writes a line per model change and per
// status poll to a trace file (QUILLPOST_APP_TRACE), which the cases read.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>

#include "e2e_world.h"

using namespace quillpost;
using namespace quillpost::e2e;

namespace {

// Xvfb and a tray host, started once and ended when the tests end.
class TrayDisplay {
 public:
  static TrayDisplay& shared() {
    static TrayDisplay display;
    return display;
  }
  [[nodiscard]] const QString& problem() const { return problem_; }
  [[nodiscard]] const QString& name() const { return name_; }

  ~TrayDisplay() {
    for (auto it = pids_.crbegin(); it != pids_.crend(); ++it) {
      ::kill(*it, SIGTERM);
      ::waitpid(*it, nullptr, 0);
    }
  }

 private:
  TrayDisplay() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    if (xvfb.isEmpty() || trayer.isEmpty()) {
      problem_ = QStringLiteral("Xvfb and trayer are needed (scripts/setup installs them)");
      return;
    }
    for (int attempt = 0; attempt < 5 && name_.isEmpty(); ++attempt) {
      const int number = 200 + static_cast<int>((::getpid() + attempt * 37) % 500);
      const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
      if (QFile::exists(socket)) continue;
      const QString display = QStringLiteral(":%1").arg(number);
      pid_t pid = spawn({xvfb, display, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x700x24"),
                         QStringLiteral("-nolisten"), QStringLiteral("tcp")});
      if (pid <= 0) continue;
      pids_ << pid;
      if (test::waitUntil([&] { return QFile::exists(socket); }, 10000)) name_ = display;
    }
    if (name_.isEmpty()) {
      problem_ = QStringLiteral("Xvfb did not start");
      return;
    }
    qputenv("DISPLAY", name_.toUtf8());
    pid_t tray = spawn({trayer, QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                        QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                        QStringLiteral("--height"), QStringLiteral("28"), QStringLiteral("--SetDockType"),
                        QStringLiteral("true")});
    if (tray <= 0)
      problem_ = QStringLiteral("trayer did not start");
    else
      pids_ << tray;
    test::spin(500);  // the tray host claims the tray selection
  }

  // Starts a program with its output discarded; its pid, or 0.
  static pid_t spawn(const QStringList& argv) {
    qint64 pid = 0;
    QProcess p;
    p.setProgram(argv.first());
    p.setArguments(argv.mid(1));
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    if (!p.startDetached(&pid)) return 0;
    return static_cast<pid_t>(pid);
  }

  QString name_;
  QString problem_;
  QList<pid_t> pids_;
};

struct TraceLine {
  qint64 at = 0;
  QString text;
};

QList<TraceLine> readTrace(const QString& path) {
  QList<TraceLine> lines;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return lines;
  for (const QByteArray& raw : f.readAll().split('\n')) {
    const qsizetype space = raw.indexOf(' ');
    if (space <= 0) continue;
    lines << TraceLine{raw.left(space).toLongLong(), QString::fromUtf8(raw.mid(space + 1))};
  }
  return lines;
}

// The relay child's pid as the application last announced it; 0 for none.
qint64 relayPid(const QList<TraceLine>& trace) {
  for (auto it = trace.crbegin(); it != trace.crend(); ++it)
    if (it->text.startsWith(QLatin1String("relay pid "))) return it->text.mid(10).toLongLong();
  return 0;
}

class TrayApp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TrayDisplay::shared().problem().isEmpty()) << TrayDisplay::shared().problem().toStdString();
    ASSERT_TRUE(world_.problem().isEmpty()) << world_.problem().toStdString();
    ASSERT_FALSE(world_.pairWithTool().isEmpty());
    // The offer to move into Applications counts as answered.
    const QString xdg = dir_.filePath(QStringLiteral("xdg"));
    QDir().mkpath(xdg + QStringLiteral("/Quillpost"));
    QFile conf(xdg + QStringLiteral("/Quillpost/Quillpost.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write("[General]\nmovedToApplicationsAsked=true\nloginItemDecided=true\n");
    conf.close();
    trace_ = dir_.filePath(QStringLiteral("trace.log"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), xdg);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), TrayDisplay::shared().name());
    env.insert(QStringLiteral("QUILLPOST_APP_TRACE"), trace_);
    // No status poll within any case: only the relay's own news moves the phase.
    env.insert(QStringLiteral("QUILLPOST_APP_POLL_SECONDS"), QStringLiteral("3600"));
    app_.setProcessEnvironment(env);
    app_.setProgram(QStringLiteral(QUILLPOST_APP_EXECUTABLE));
    app_.setStandardOutputFile(dir_.filePath(QStringLiteral("app.log")));
    app_.setStandardErrorFile(dir_.filePath(QStringLiteral("app.log")));
    app_.start();
    ASSERT_TRUE(app_.waitForStarted(10000));
  }

  void TearDown() override {
    if (app_.state() == QProcess::NotRunning) return;
    app_.terminate();
    if (!app_.waitForFinished(10000)) {
      app_.kill();
      app_.waitForFinished(5000);
    }
  }

  // Waits for a running relay that has synced with the server at least
  // `syncs` times in all; its pid.
  qint64 runningRelay(std::size_t syncs) {
    qint64 pid = 0;
    test::waitUntil(
        [&] {
          pid = relayPid(readTrace(trace_));
          return pid > 0 && test::processAlive(pid) &&
                 world_.server().requests("/api/v1/device/sync")["requests"].size() >= syncs;
        },
        30000);
    return pid;
  }

  // Kills the relay child and returns what the application traced after
  // it up to its first headline change, and the time that change took.
  struct AfterKill {
    QStringList lines;
    qint64 ms = -1;
  };
  AfterKill killRelay(qint64 pid) {
    const qsizetype before = readTrace(trace_).size();
    const qint64 killedAt = QDateTime::currentMSecsSinceEpoch();
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    AfterKill out;
    test::waitUntil(
        [&] {
          const QList<TraceLine> trace = readTrace(trace_);
          out.lines.clear();
          for (qsizetype i = before; i < trace.size(); ++i) {
            out.lines << trace[i].text;
            if (trace[i].text.startsWith(QLatin1String("change "))) {
              out.ms = trace[i].at - killedAt;
              return true;
            }
          }
          return false;
        },
        20000);
    return out;
  }

  E2EWorld world_;
  QTemporaryDir dir_;
  QString trace_;
  QProcess app_;
};

// The first change after the relay child dies is the phase "The relay
// stopped", with no status poll before it; also when an error was already
// showing while the child ran, so no property of the model changes.
TEST_F(TrayApp, AKilledRelayShowsAsStoppedAtOnce) {
  qint64 pid = runningRelay(1);
  ASSERT_GT(pid, 0) << "no relay came up";

  AfterKill plain = killRelay(pid);
  std::printf("[ measured ] killed relay to \"The relay stopped\": %lld ms\n", static_cast<long long>(plain.ms));
  ASSERT_GE(plain.ms, 0) << plain.lines.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(plain.lines.filter(QStringLiteral("change ")).value(0).toStdString(), "change The relay stopped");
  EXPECT_TRUE(plain.lines.filter(QStringLiteral("poll")).isEmpty());

  // The relay comes back (after a second) and its syncs fail: the error
  // shows while it runs; then it dies again. The fault is armed before it
  // comes back, so every sync it makes counts, however soon it makes them.
  const std::size_t syncs = world_.server().requests("/api/v1/device/sync")["requests"].size();
  world_.server().fault({{"path", "/api/v1/device/sync"}, {"kind", "status"}, {"status", 500}, {"count", 1000}});
  pid = runningRelay(syncs + 1);
  ASSERT_GT(pid, 0) << "the relay did not come back";
  ASSERT_TRUE(
      test::waitUntil([&] { return world_.server().requests("/api/v1/device/sync")["requests"].size() >= syncs + 3; },
                      30000))  // three failed syncs: at once, then 2 s and 4 s later
      << world_.server().requests().dump().substr(0, 6000) << "\n"
      << [&] {
           QStringList lines;
           for (const TraceLine& l : readTrace(trace_)) lines << l.text;
           return lines.join(QLatin1Char('\n')).toStdString();
         }();
  test::spin(300);

  AfterKill withError = killRelay(pid);
  std::printf("[ measured ] killed relay with an error showing to \"The relay stopped\": %lld ms\n",
              static_cast<long long>(withError.ms));
  ASSERT_GE(withError.ms, 0) << withError.lines.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(withError.lines.filter(QStringLiteral("change ")).value(0).toStdString(), "change The relay stopped");
  EXPECT_TRUE(withError.lines.filter(QStringLiteral("poll")).isEmpty());
  world_.server().clearFaults();
}

}  // namespace
