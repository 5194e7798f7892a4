#include "ui_stage.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quillpost::test {

QByteArray statusJson(const StatusSpec& s) {
  QJsonObject o;
  o[QStringLiteral("paired")] = s.paired;
  o[QStringLiteral("server")] = s.server;
  if (s.paired && !s.device.isEmpty())
    o[QStringLiteral("device")] =
        QJsonObject{{QStringLiteral("id"), QStringLiteral("d1")}, {QStringLiteral("name"), s.device}};
  o[QStringLiteral("today")] = QJsonObject{{QStringLiteral("sent"), s.today.sent},
                                           {QStringLiteral("failed"), s.today.failed},
                                           {QStringLiteral("received"), s.today.received}};
  o[QStringLiteral("sendingEnabled")] = s.sendingEnabled;
  o[QStringLiteral("updateRequired")] = s.updateRequired;
  if (s.updateUrl) o[QStringLiteral("updateUrl")] = *s.updateUrl;
  o[QStringLiteral("running")] = false;
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray doctorJson(const QList<CheckSpec>& checks, qint64 problems) {
  QJsonArray list;
  for (const CheckSpec& c : checks) {
    QJsonObject o{{QStringLiteral("id"), c.id},
                  {QStringLiteral("status"), c.status},
                  {QStringLiteral("title"), c.id + QStringLiteral(" check")},
                  {QStringLiteral("detail"), c.detail}};
    if (c.fix) o[QStringLiteral("fix")] = *c.fix;
    list.append(o);
  }
  return QJsonDocument(QJsonObject{{QStringLiteral("checks"), list}, {QStringLiteral("problems"), problems}})
      .toJson(QJsonDocument::Compact);
}

Stage::Stage() {
  now = QDateTime(QDate(2025, 3, 14), QTime(15, 30, 0));
  hooks.now = [this] { return now; };
  hooks.openAddress = [this](const QUrl& url) {
    opened << url;
    return openSucceeds;
  };
  hooks.openWindow = [this](const QString& id) { windows << id; };
  hooks.quit = [this] { ++quits; };
  hooks.launchAgentExists = [this] { return launchAgentExists; };
  hooks.copyText = [this](const QString& text) { copied = text; };
  hooks.confirm = [this](const QString&, const QString&, const QString&) { return confirmAnswer; };
  hooks.bundlePath = QStringLiteral("/Applications/Quillpost.app");
  hooks.shortVersion = QStringLiteral("1.0.0");
  rig_.messages->status = 0;
  relayExits(-1);
  model_ = rig_.make(false);
}

Stage::~Stage() {
  if (model_) model_->runner().stop();
  model_.reset();
}

void Stage::answerStatus(const StatusSpec& call) { rig_.tool.answer(QStringLiteral("status"), statusJson(call)); }

void Stage::answerDoctor(const QList<CheckSpec>& checks, qint64 problems) {
  rig_.tool.answer(QStringLiteral("doctor"), doctorJson(checks, problems));
}

void Stage::answerPermission(int status) { rig_.messages->status = status; }

void Stage::relayExits(int status) {
  if (status < 0) {
    rig_.tool.write(QStringLiteral("run.hold"), "1");
    rig_.tool.remove(QStringLiteral("run.exit"));
  } else {
    rig_.tool.remove(QStringLiteral("run.hold"));
    rig_.tool.write(QStringLiteral("run.exit"), QByteArray::number(status));
  }
}

bool Stage::start() {
  model_->start();
  return waitUntil([this] { return model_->loaded() && !model_->isChecking(); }, 10000);
}

bool Stage::refresh() {
  bool done = false;
  model_->refresh([&done] { done = true; });
  return waitUntil([&done] { return done; }, 10000);
}

void Stage::event(RelayEvent::Kind kind, const QDateTime& at, std::optional<qint64> jobs,
                  std::optional<QString> message, std::optional<QString> error) {
  RelayEvent e = RelayEvent::make(kind, at);
  e.jobs = jobs;
  e.message = std::move(message);
  e.error = std::move(error);
  model_->handle(e);
}

void answerHealthy(Stage& stage) {
  stage.answerStatus({});
  stage.answerDoctor({{QStringLiteral("chatdb"), QStringLiteral("ok")},
                      {QStringLiteral("automation"), QStringLiteral("ok")},
                      {QStringLiteral("forwarding"), QStringLiteral("ok")},
                      {QStringLiteral("pairing"), QStringLiteral("ok")},
                      {QStringLiteral("server"), QStringLiteral("ok")}},
                     0);
  stage.answerPermission(0);
}

}  // namespace quillpost::test
