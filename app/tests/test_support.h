#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "app_model.h"
#include "messages_permission.h"
#include "platform.h"

namespace quillpost::test {

// Runs the event loop until `condition` holds or `timeoutMs` passes.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);
// Runs the event loop for about this long.
void spin(int ms);

// The scripted stand-in tool in a folder of its own (see fake_tool.cpp).
class FakeTool {
 public:
  FakeTool();
  ~FakeTool();
  QString helper() const;
  QString dir() const { return dir_.path(); }
  void answer(const QString& cmd, const QByteArray& out, int exitCode = 0);
  void write(const QString& name, const QByteArray& content);
  void remove(const QString& name);
  QStringList calls() const;
  QList<qint64> runPids() const;
  int runCount() const { return static_cast<int>(runPids().size()); }

 private:
  QTemporaryDir dir_;
  QByteArray previous_;
};

bool processAlive(qint64 pid);

class MemoryPreferences final : public Preferences {
 public:
  QMap<QString, bool> values;
  QMap<QString, QString> strings;
  bool boolValue(const QString& key) override { return values.value(key, false); }
  void setBool(const QString& key, bool value) override { values[key] = value; }
  QString stringValue(const QString& key) override { return strings.value(key); }
  void setString(const QString& key, const QString& value) override { strings[key] = value; }
};

class FakeLoginItem final : public LoginItem {
 public:
  LoginItemState current = LoginItemState::disabled;
  // What a successful register leaves: a Mac may hold the item for approval.
  LoginItemState registered = LoginItemState::enabled;
  std::optional<QString> error;
  int registers = 0;
  int unregisters = 0;
  int settingsOpened = 0;
  LoginItemState state() override { return current; }
  std::optional<QString> registerItem() override {
    ++registers;
    if (!error) current = registered;
    return error;
  }
  std::optional<QString> unregisterItem() override {
    ++unregisters;
    if (!error) current = LoginItemState::disabled;
    return error;
  }
  void openSystemSettings() override { ++settingsOpened; }
};

class FakeMessages final : public MessagesSystem {
 public:
  std::atomic<bool> running{true};
  std::atomic<bool> installed{true};
  std::atomic<bool> comesUpWhenOpened{true};
  std::atomic<int> status{0};
  // Answer -600, as the system does, while Messages is not running.
  std::atomic<bool> closedAnswersNotRunning{false};
  std::atomic<int> opens{0};
  std::atomic<int> runningQuestions{0};
  std::atomic<int> asks{0};
  std::atomic<int> quietQuestions{0};
  // Questions asked on the main thread, where nothing may wait on the system.
  std::atomic<int> mainThreadQuestions{0};
  bool isRunning() override {
    noteThread();
    ++runningQuestions;
    return running;
  }
  std::optional<QString> locate() override {
    return installed ? std::optional<QString>(QStringLiteral("/Apps/Messages.app")) : std::nullopt;
  }
  void openHidden(const QString&) override {
    noteThread();
    ++opens;
    if (comesUpWhenOpened) running = true;
  }
  int determineStatus(bool ask) override {
    noteThread();
    ++(ask ? asks : quietQuestions);
    if (closedAnswersNotRunning && !running) return AppleEventStatus::processNotFound;
    return status;
  }

 private:
  void noteThread() {
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++mainThreadQuestions;
  }
};

// A model wired to fakes, with short delays.
struct ModelRig {
  FakeTool tool;
  std::shared_ptr<MemoryPreferences> prefs = std::make_shared<MemoryPreferences>();
  std::shared_ptr<FakeLoginItem> login = std::make_shared<FakeLoginItem>();
  std::shared_ptr<FakeMessages> messages = std::make_shared<FakeMessages>();
  AppModelOptions options(bool dryRun = false);
  std::unique_ptr<AppModel> make(bool dryRun = false);
};

inline const QByteArray kPairedStatus =
    R"({"paired":true,"server":"http://127.0.0.1:8080","device":{"id":"d1","name":"Mac relay"},)"
    R"("today":{"sent":1,"failed":0,"received":2},"sendingEnabled":true,"updateRequired":false,"running":false})";
inline const QByteArray kUnpairedStatus =
    R"({"paired":false,"server":"http://127.0.0.1:8080","today":{"sent":0,"failed":0,"received":0},)"
    R"("sendingEnabled":true,"updateRequired":false,"running":false})";
inline const QByteArray kHealthyDoctor =
    R"j({"checks":[{"id":"chatdb","status":"ok","title":"Messages database (chat.db)","detail":"readable"}],"problems":0})j";

}  // namespace quillpost::test
