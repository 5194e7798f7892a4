#pragma once
// One world for the end-to-end tests: the stand-in server with an account, a
// simulated Mac, a private configuration folder, and this process's
// environment pointed at them so that every tool the application starts (and
// the tools those start) sees the same Mac.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "app_model.h"
#include "server_fixture.h"
#include "macsim_fixture.h"
#include "test_support.h"

namespace quillpost::e2e {

struct ToolRun {
  int exitCode = -1;  // -1: did not start or did not finish in time
  QByteArray out;
};

class E2EWorld {
 public:
  E2EWorld();
  ~E2EWorld();
  E2EWorld(const E2EWorld&) = delete;
  E2EWorld& operator=(const E2EWorld&) = delete;

  // Empty when the world is ready; otherwise why not.
  [[nodiscard]] const QString& problem() const { return problem_; }
  testkit::DevServer& server() { return *server_; }
  macsim::MacSim& mac() { return *mac_; }
  [[nodiscard]] QString serverURL() const;
  [[nodiscard]] QString configDir() const { return tmp_.filePath(QStringLiteral("config")); }

  static QString tool();
  // Runs the real tool to its end (bounded) with this world's environment.
  ToolRun runTool(const QStringList& args, const QList<QPair<QString, QString>>& extraEnv = {});
  // Pairs this Mac with the tool itself; returns the device id (empty on failure).
  QString pairWithTool();
  // Queues a text for the paired Mac through the public API, as a script would.
  bool queueText(const QString& to, const QString& text);

  // A model on the real tool and the simulated Mac's Messages, with fakes
  // only for what the desktop keeps (preferences, login item).
  AppModelOptions modelOptions();

 private:
  QTemporaryDir tmp_;
  std::unique_ptr<testkit::DevServer> server_;
  std::optional<macsim::MacSim> mac_;
  std::string apiKey_;
  QString problem_;
  QList<QPair<QByteArray, std::optional<QByteArray>>> savedEnv_;
};

// The events the model has shown so far, newest first, of one kind.
int countEvents(const AppModel& model, RelayEvent::Kind kind);

}  // namespace quillpost::e2e
