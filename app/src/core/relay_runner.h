#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>

#include "relay_event.h"

namespace quillpost {

// Keeps the one long-lived `relay run` child: starts it, turns its standard
// output into events, restarts it after unexpected exits with a growing
// delay, and stops it on request. Main thread only.
class RelayRunner : public QObject {
  Q_OBJECT
 public:
  RelayRunner(QString helper, bool dryRun, QObject* parent = nullptr);
  ~RelayRunner() override;

  std::function<void(const RelayEvent&)> onEvent = [](const RelayEvent&) {};
  std::function<void(int)> onExit = [](int) {};

  // Wants a relay: cancels a pending restart and launches when no child is owned.
  void start();
  // Wants none: forgets restarts and sends the child SIGTERM without waiting.
  void stop();

  [[nodiscard]] bool wanted() const { return wanted_; }
  [[nodiscard]] bool ownsChild() const { return !process_.isNull(); }
  [[nodiscard]] bool childRunning() const;
  [[nodiscard]] bool restartPending() const { return restartTimer_.isActive(); }
  [[nodiscard]] int failures() const { return failures_; }
  [[nodiscard]] const QString& helper() const { return helper_; }
  [[nodiscard]] bool dryRun() const { return dryRun_; }
  [[nodiscard]] QStringList arguments() const;
  // The owned child's process id, 0 without one.
  [[nodiscard]] qint64 childPid() const;

  // The restart delays are 1, 2, 4 … 60 times this unit (one second).
  void setDelayUnit(std::chrono::milliseconds unit) { delayUnit_ = unit; }
  [[nodiscard]] std::chrono::milliseconds nextDelay() const;

  // Splits output into lines and hands each decoded event to `onEvent`.
  void consume(const QByteArray& bytes);

 signals:
  // Whether a child runs may have changed: one was launched, failed to
  // start, exited (after `onExit`) or was let go by `stop`.
  void childStateChanged();

 private:
  void launch();
  void exited(QProcess* child, int status);
  void scheduleRestart();
  void emitError(const QString& message);

  QString helper_;
  bool dryRun_;
  QPointer<QProcess> process_;
  QByteArray buffer_;
  bool wanted_ = false;
  QTimer restartTimer_;
  int failures_ = 0;
  std::chrono::milliseconds delayUnit_{1000};
};

}  // namespace quillpost
