#include "e2e_world.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>

#include "simulated_messages.h"

namespace quillpost::e2e {

namespace {

constexpr int kToolDeadlineMs = 20000;

// Variables of the tool that the developer's own shell might carry in.
constexpr const char* kCleared[] = {"QUILLPOST_SERVER",       "QUILLPOST_API_KEY", "QUILLPOST_CHAT_DB",
                                    "QUILLPOST_HOME",         "QUILLPOST_LAUNCHD", "QUILLPOST_OSASCRIPT",
                                    "QUILLPOST_RELAY_DRY_RUN"};

}  // namespace

E2EWorld::E2EWorld() {
  if (!tmp_.isValid()) {
    problem_ = QStringLiteral("no temporary folder");
    return;
  }
  auto mac = macsim::MacSim::create(std::filesystem::path(tmp_.filePath("mac").toStdString()));
  if (!mac) {
    problem_ = QStringLiteral("macsim: ") + QString::fromStdString(mac.error());
    return;
  }
  mac_.emplace(std::move(*mac));

  testkit::DevServerOptions opts;
  opts.dir = tmp_.filePath(QStringLiteral("server")).toStdString();
  QDir().mkpath(QString::fromStdString(opts.dir));
  server_ = std::make_unique<testkit::DevServer>(opts);
  if (!server_->ok()) {
    problem_ = QStringLiteral("server: ") + QString::fromStdString(server_->error());
    return;
  }
  apiKey_ = server_->createApiKey("Ada");
  if (apiKey_.empty()) problem_ = QStringLiteral("the server gave no API key");

  auto set = [this](const QByteArray& name, const std::optional<QByteArray>& value) {
    std::optional<QByteArray> old;
    if (qEnvironmentVariableIsSet(name.constData())) old = qgetenv(name.constData());
    savedEnv_.append({name, old});
    if (value)
      qputenv(name.constData(), *value);
    else
      qunsetenv(name.constData());
  };
  for (const auto& [name, value] : mac_->environment())
    set(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  set("QUILLPOST_CONFIG_DIR", configDir().toUtf8());
  for (const char* name : kCleared) set(name, std::nullopt);
  // Quick reconnects, so a removed device is noticed within the tests' bounds.
  set("QUILLPOST_TEST_TIMINGS", QByteArrayLiteral("reconnectStart=200ms,reconnectMax=1s"));
}

E2EWorld::~E2EWorld() {
  for (auto it = savedEnv_.crbegin(); it != savedEnv_.crend(); ++it) {
    if (it->second)
      qputenv(it->first.constData(), *it->second);
    else
      qunsetenv(it->first.constData());
  }
}

QString E2EWorld::serverURL() const { return QString::fromStdString(server_->url()); }

QString E2EWorld::tool() { return QStringLiteral(QUILLPOST_REAL_TOOL); }

ToolRun E2EWorld::runTool(const QStringList& args, const QList<QPair<QString, QString>>& extraEnv) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const auto& [name, value] : extraEnv) env.insert(name, value);
  p.setProcessEnvironment(env);
  p.setStandardInputFile(QProcess::nullDevice());
  p.setStandardErrorFile(QProcess::nullDevice());
  p.start(tool(), args, QIODevice::ReadOnly);
  ToolRun run;
  if (!p.waitForStarted(kToolDeadlineMs)) return run;
  if (!p.waitForFinished(kToolDeadlineMs)) {
    p.kill();
    p.waitForFinished(2000);
    return run;
  }
  run.out = p.readAllStandardOutput();
  if (p.exitStatus() == QProcess::NormalExit) run.exitCode = p.exitCode();
  return run;
}

QString E2EWorld::pairWithTool() {
  std::string code = server_->createPairingCode();
  ToolRun run = runTool({"relay", "pair", QString::fromStdString(code), "--server", serverURL(), "--json"});
  if (run.exitCode != 0) return {};
  testkit::Json devices = server_->devices();
  const auto& list = devices["devices"];
  return list.empty() ? QString() : QString::fromStdString(list.back().value("id", ""));
}

bool E2EWorld::queueText(const QString& to, const QString& text) {
  ToolRun run = runTool({"send", "--to", to, "--text", text, "--json"},
                        {{"QUILLPOST_SERVER", serverURL()}, {"QUILLPOST_API_KEY", QString::fromStdString(apiKey_)}});
  return run.exitCode == 0;
}

AppModelOptions E2EWorld::modelOptions() {
  AppModelOptions o;
  o.helper = tool();
  o.bundlePath = QStringLiteral("/Applications/Quillpost.app");
  o.shortVersion = QStringLiteral("1.0.0");
  o.osVersion = QStringLiteral("Version 14.5 (Build 23F79)");
  o.preferences = std::make_shared<test::MemoryPreferences>();
  o.loginItem = std::make_shared<test::FakeLoginItem>();
  o.messages = std::make_shared<SimulatedMessages>(QString::fromStdString(mac_->root().string()));
  o.pollInterval = std::chrono::seconds(30);
  o.batchClearDelay = std::chrono::milliseconds(200);
  o.messagesWaitStep = std::chrono::milliseconds(20);
  return o;
}

int countEvents(const AppModel& model, RelayEvent::Kind kind) {
  int n = 0;
  for (const RelayEvent& e : model.events())
    if (e.kind == kind) ++n;
  return n;
}

}  // namespace quillpost::e2e
