/*
 * Keeps the long-running relay child alive while it is wanted and turns its output into events.
 * start() launches a child, consume() cuts its output into lines for the decoder, and exited() or
 * a failed launch sets the restart timer with a growing delay. `wanted_` records whether a child
 * should run, and `process_` points to the current one. stop() lets go of the child at once,
 * though it may still be ending.
 */
#include "relay_runner.h"

#include <QDateTime>
#include <algorithm>

#include "relay_cli.h"
#include "relay_error.h"

#ifdef __linux__
#include <sys/prctl.h>

#include <csignal>
#endif

namespace quillpost {

namespace {
constexpr int kNotSetUp = 78;
constexpr int kMaxDelaySteps = 60;
}  // namespace

RelayRunner::RelayRunner(QString helper, bool dryRun, QObject* parent)
    : QObject(parent), helper_(std::move(helper)), dryRun_(dryRun) {
  restartTimer_.setSingleShot(true);
  restartTimer_.setTimerType(Qt::PreciseTimer);
  connect(&restartTimer_, &QTimer::timeout, this, [this] {
    // The wait may outlive the wish for a child, so both conditions are checked again when it
    // ends.
    if (wanted_ && !ownsChild()) launch();
  });
}

RelayRunner::~RelayRunner() {
  // Children must not be killed hard with this object: a relay in the middle
  // of a hand-over to Messages finishes it after SIGTERM.
  stop();
  // This also finds children that an earlier stop() let go of and that are still ending. Without a
  // parent they escape the deletion of this object's children, and with it the kill in QProcess's
  // destructor.
  for (QProcess* child : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
    child->disconnect(this);
    child->setParent(nullptr);
    connect(child, &QProcess::finished, child, &QObject::deleteLater);
  }
}

QStringList RelayRunner::arguments() const {
  QStringList args{"relay", "run", "--events", "json"};
  if (dryRun_) args << "--dry-run";
  return args;
}

bool RelayRunner::childRunning() const { return process_ && process_->state() != QProcess::NotRunning; }

qint64 RelayRunner::childPid() const { return process_ ? process_->processId() : 0; }

std::chrono::milliseconds RelayRunner::nextDelay() const {
  // Doubles from 1 unit: 1, 2, 4, 8, 16, 32, then 60, where 64 would pass the limit. The test for
  // 6 also keeps the shift in range however large `failures_` grows.
  int steps = failures_ >= 6 ? kMaxDelaySteps : std::min(1 << failures_, kMaxDelaySteps);
  return delayUnit_ * steps;
}

void RelayRunner::start() {
  wanted_ = true;
  // A start during a wait launches now; the failure count stays, so the next delay still grows.
  restartTimer_.stop();
  if (!ownsChild()) launch();
}

void RelayRunner::stop() {
  wanted_ = false;
  restartTimer_.stop();
  failures_ = 0;
  // Read before `process_` is cleared, so the signal is sent only if there was a child to give up.
  const bool owned = ownsChild();
  if (childRunning()) process_->terminate();
  process_ = nullptr;
  if (owned) emit childStateChanged();
}

void RelayRunner::emitError(const QString& message) {
  RelayEvent e = RelayEvent::make(RelayEvent::Kind::error, QDateTime::currentDateTimeUtc());
  e.message = message;
  onEvent(e);
}

void RelayRunner::launch() {
  if (!isExecutableFile(helper_)) {
    emitError(QString::fromUtf8(kMissingHelperText));
    return;
  }
  auto* child = new QProcess(this);
  child->setProgram(helper_);
  child->setArguments(arguments());
  child->setStandardErrorFile(QProcess::nullDevice());
#ifdef __linux__
  // Belt and braces beside the relay's own parent watch: the kernel stops
  // the child when this process dies, however it dies.
  child->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
  buffer_.clear();
  connect(child, &QProcess::readyReadStandardOutput, this, [this, child] { consume(child->readAllStandardOutput()); });
  connect(child, &QProcess::finished, this, [this, child](int exitCode, QProcess::ExitStatus) {
    // Lines still buffered belong before the exit.
    consume(child->readAllStandardOutput());
    child->deleteLater();
    exited(child, exitCode);
  });
  connect(child, &QProcess::errorOccurred, this, [this, child](QProcess::ProcessError error) {
    // No finished() follows a failed start, so the clean-up and the restart happen here instead of
    // in exited().
    if (error != QProcess::FailedToStart) return;
    QString why = child->errorString();
    if (process_ == child) process_ = nullptr;
    child->deleteLater();
    emitError(why);
    scheduleRestart();
    emit childStateChanged();
  });
  // Set before start(), so that a failure to start finds this child as the current one.
  process_ = child;
  child->start(QIODevice::ReadOnly);
  emit childStateChanged();
}

void RelayRunner::consume(const QByteArray& bytes) {
  if (bytes.isEmpty()) return;
  buffer_.append(bytes);
  qsizetype newline;
  // A chunk may end inside a line: after {"event":"sent"}, a newline and {"ev, one event goes out
  // and {"ev waits for the next chunk.
  while ((newline = buffer_.indexOf('\n')) >= 0) {
    QByteArray line = buffer_.left(newline);
    buffer_.remove(0, newline + 1);
    if (line.isEmpty()) continue;
    if (std::optional<RelayEvent> e = decodeRelayEvent(line, QDateTime::currentDateTimeUtc())) onEvent(*e);
  }
}

void RelayRunner::exited(QProcess* child, int status) {
  if (process_ && process_ != child) return;  // a replaced child
  process_ = nullptr;
  onExit(status);
  // This status turns the wish for a child off, so only a new start() launches again.
  if (status == kNotSetUp) {
    wanted_ = false;
  } else if (wanted_) {
    scheduleRestart();
  }
  emit childStateChanged();
}

void RelayRunner::scheduleRestart() {
  // Taken before the count goes up, so the first restart waits 1 unit, not 2.
  std::chrono::milliseconds delay = nextDelay();
  ++failures_;
  restartTimer_.stop();
  restartTimer_.start(delay);
}

}  // namespace quillpost
