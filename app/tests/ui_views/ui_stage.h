#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>
#include <memory>

#include "app_model.h"
#include "relay_event.h"
#include "test_support.h"
#include "view_hooks.h"

namespace quillpost::test {

// What `relay status --json` answers.
struct StatusSpec {
  bool paired = true;
  QString server = QStringLiteral("http://127.0.0.1:8080");
  QString device = QStringLiteral("Studio Mac");
  bool sendingEnabled = true;
  bool updateRequired = false;
  std::optional<QString> updateUrl = std::nullopt;
  RelayToday today{12, 1, 4};
};
QByteArray statusJson(const StatusSpec& call);

// One doctor check as the tool writes it.
struct CheckSpec {
  CheckSpec(QString i, QString s, QString d = QStringLiteral("detail"), std::optional<QString> f = std::nullopt)
      : id(std::move(i)), status(std::move(s)), detail(std::move(d)), fix(std::move(f)) {}
  QString id;
  QString status;  // "ok", "warn", "fail", "info"
  QString detail;
  std::optional<QString> fix;
};
QByteArray doctorJson(const QList<CheckSpec>& checks, qint64 problems);

// A model in a chosen state, driven through the stand-in tool, with view
// hooks that record what the views ask for.
class Stage {
 public:
  Stage();
  ~Stage();

  void answerStatus(const StatusSpec& call);
  void answerDoctor(const QList<CheckSpec>& checks, qint64 problems);
  // 0 granted, -1743 denied, -1744 not asked.
  void answerPermission(int status);
  // The relay child stays up (held) or exits at once with this status.
  void relayExits(int status);

  // Starts the model and waits for the first refresh to end.
  bool start();
  // Runs a full refresh and waits for it.
  bool refresh();
  // Feeds an event as the relay child would.
  void event(RelayEvent::Kind kind, const QDateTime& at, std::optional<qint64> jobs = {},
             std::optional<QString> message = {}, std::optional<QString> error = {});

  AppModel& model() { return *model_; }
  FakeTool& tool() { return rig_.tool; }
  ModelRig& rig() { return rig_; }

  QDateTime now;
  ViewHooks hooks;
  QList<QUrl> opened;
  QStringList windows;
  QString copied;
  bool openSucceeds = true;
  bool confirmAnswer = true;
  bool launchAgentExists = false;
  int quits = 0;

 private:
  ModelRig rig_;
  std::unique_ptr<AppModel> model_;
};

// A healthy, paired Mac: status, doctor and permission all fine.
void answerHealthy(Stage& stage);

}  // namespace quillpost::test
