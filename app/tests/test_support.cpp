#include "test_support.h"

#include <sys/types.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <csignal>

namespace quillpost::test {

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

void spin(int ms) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
}

FakeTool::FakeTool() {
  previous_ = qgetenv("QUILLPOST_FAKE_DIR");
  qputenv("QUILLPOST_FAKE_DIR", dir_.path().toUtf8());
}

FakeTool::~FakeTool() {
  for (qint64 pid : runPids())
    if (processAlive(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
  qputenv("QUILLPOST_FAKE_DIR", previous_);
}

QString FakeTool::helper() const { return QStringLiteral(QUILLPOST_FAKE_TOOL); }

void FakeTool::write(const QString& name, const QByteArray& content) {
  QFile f(dir_.filePath(name));
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(content);
}

void FakeTool::remove(const QString& name) { QFile::remove(dir_.filePath(name)); }

void FakeTool::answer(const QString& cmd, const QByteArray& out, int exitCode) {
  write(cmd + QStringLiteral(".out"), out);
  write(cmd + QStringLiteral(".exit"), QByteArray::number(exitCode));
}

QStringList FakeTool::calls() const {
  QFile f(dir_.filePath(QStringLiteral("calls.log")));
  if (!f.open(QIODevice::ReadOnly)) return {};
  QStringList out = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  return out;
}

QList<qint64> FakeTool::runPids() const {
  QFile f(dir_.filePath(QStringLiteral("run.pid")));
  if (!f.open(QIODevice::ReadOnly)) return {};
  QList<qint64> pids;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (!line.trimmed().isEmpty()) pids << line.trimmed().toLongLong();
  return pids;
}

bool processAlive(qint64 pid) {
  if (pid <= 0) return false;
  // A zombie still answers kill(0); look at its state instead.
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  QByteArray text = stat.readAll();
  qsizetype close = text.lastIndexOf(')');
  return close >= 0 && close + 2 < text.size() && text.at(close + 2) != 'Z';
}

AppModelOptions ModelRig::options(bool dryRun) {
  AppModelOptions o;
  o.helper = tool.helper();
  o.dryRun = dryRun;
  o.bundlePath = QStringLiteral("/Applications/Quillpost.app");
  o.shortVersion = QStringLiteral("1.0.0");
  o.osVersion = QStringLiteral("Version 14.2.1 (Build 23C71)");
  o.preferences = prefs;
  o.loginItem = login;
  o.messages = messages;
  o.pollInterval = std::chrono::milliseconds(30000);
  o.batchClearDelay = std::chrono::milliseconds(100);
  o.messagesWaitStep = std::chrono::milliseconds(10);
  o.restartDelayUnit = std::chrono::milliseconds(50);
  return o;
}

std::unique_ptr<AppModel> ModelRig::make(bool dryRun) { return std::make_unique<AppModel>(options(dryRun)); }

}  // namespace quillpost::test
