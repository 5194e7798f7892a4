#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>

#include "app_delegate.h"
#include "bundle.h"
#include "move_to_applications.h"
#include "pairing.h"
#include "platform.h"
#include "single_instance.h"
#include "test_support.h"

using namespace quillpost;
using namespace quillpost::test;
namespace Move = quillpost::MoveToApplications;

namespace {

class ScriptedPrompter final : public Prompter {
 public:
  int answer = 0;
  QStringList alerts;
  int asks = 0;
  void alert(const QString& m, const QString& i) override { alerts << m + "|" + i; }
  int ask(const QString& m, const QString& i, const QStringList& buttons) override {
    ++asks;
    EXPECT_EQ(m, QStringLiteral("Move Quillpost to Applications?"));
    EXPECT_EQ(i, QStringLiteral("Quillpost works best from your Applications folder: macOS "
                                "finds it there for Full Disk Access and for starting at login."));
    EXPECT_EQ(buttons, (QStringList{"Move to Applications", "Not Now"}));
    return answer;
  }
};

void writeFile(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(content);
}

// A bundle under `dir` with an executable and a helper.
QString makeBundle(const QString& dir) {
  QString bundle = dir + "/Quillpost.app";
  writeFile(bundle + "/Contents/MacOS/Quillpost", "binary");
  QFile::setPermissions(bundle + "/Contents/MacOS/Quillpost", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  writeFile(bundle + "/Contents/Helpers/quillpost", "tool");
  writeFile(bundle + "/Contents/Info.plist", "plist");
  return bundle;
}

// The text a symbolic link holds, never resolved; empty when it is none.
std::string linkText(const QString& path) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink(path.toStdString(), error);
  return error ? std::string() : target.string();
}

}  // namespace

TEST(MoveToApplications, WhereItAlreadyLives) {
  struct Case {
    const char* bundle;
    bool inside;
  } cases[] = {
      {"/Applications/Quillpost.app", true},
      {"/Applications/Tools/Quillpost.app", true},
      {"/Users/ann/Applications/Quillpost.app", true},
      {"/Users/ann/Downloads/Quillpost.app", false},
      {"/ApplicationsX/Quillpost.app", false},
      {"/Users/ann/Applications2/Quillpost.app", false},
      {"/Users/ann/Downloads/../../../Applications/Quillpost.app", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Move::isInApplications(c.bundle, "/Users/ann", "/Applications"), c.inside) << c.bundle;
  EXPECT_EQ(Move::destinationFor("/Users/ann/Downloads/Quillpost.app/", "/Applications"),
            QStringLiteral("/Applications/Quillpost.app"));
}

TEST(MoveToApplications, AsksOnceAndNotNowIsRemembered) {
  QTemporaryDir tmp;
  MoveEnvironment env{makeBundle(tmp.path() + "/Downloads"), tmp.path() + "/home", tmp.path() + "/Applications",
                      nullptr, nullptr};
  MemoryPreferences prefs;
  ScriptedPrompter prompter;
  prompter.answer = 1;
  EXPECT_EQ(Move::offerIfNeeded(env, prefs, &prompter, {}), Move::Outcome::declined);
  EXPECT_EQ(Move::offerIfNeeded(env, prefs, &prompter, {}), Move::Outcome::notNeeded);
  EXPECT_EQ(prompter.asks, 1);
  EXPECT_TRUE(prefs.values[kMovedToApplicationsAskedKey]);
}

TEST(MoveToApplications, MovesForRealTrashesTheOldCopyAndQuits) {
  QTemporaryDir tmp;
  QString apps = tmp.path() + "/Applications";
  QString bundle = makeBundle(tmp.path() + "/Downloads");
  writeFile(apps + "/Quillpost.app/Contents/Old", "old copy");
  QStringList trashed;
  QString relaunched;
  QString trashDir = tmp.path() + "/Trash";
  QDir().mkpath(trashDir);
  MoveEnvironment env{bundle, tmp.path() + "/home", apps,
                      [&](const QString& p) {
                        trashed << p;
                        return QDir().rename(p, trashDir + "/" + QString::number(trashed.size()));
                      },
                      [&](const QString& p) { relaunched = p; }};
  MemoryPreferences prefs;
  ScriptedPrompter prompter;
  bool quit = false;
  EXPECT_EQ(Move::offerIfNeeded(env, prefs, &prompter, [&] { quit = true; }), Move::Outcome::moved);
  EXPECT_EQ(trashed, QStringList{apps + "/Quillpost.app"}) << "the existing copy goes first";
  EXPECT_FALSE(QFile::exists(apps + "/Quillpost.app/Contents/Old"));
  QFileInfo exe(apps + "/Quillpost.app/Contents/MacOS/Quillpost");
  EXPECT_TRUE(exe.isExecutable());
  EXPECT_TRUE(QFile::exists(apps + "/Quillpost.app/Contents/Helpers/quillpost"));
  EXPECT_EQ(relaunched, apps + "/Quillpost.app");
  ASSERT_TRUE(waitUntil([&] { return quit; }));
  EXPECT_EQ(trashed.last(), bundle);
  EXPECT_FALSE(QFile::exists(bundle));
}

TEST(MoveToApplications, AFailedMoveSaysSoAndKeepsTheExistingCopy) {
  QTemporaryDir tmp;
  QString apps = tmp.path() + "/Applications";
  writeFile(apps + "/Quillpost.app/Contents/Old", "old copy");
  MoveEnvironment env{makeBundle(tmp.path() + "/Downloads"), tmp.path() + "/home", apps,
                      [](const QString&) { return false; }, nullptr};
  MemoryPreferences prefs;
  ScriptedPrompter prompter;
  EXPECT_EQ(Move::offerIfNeeded(env, prefs, &prompter, {}), Move::Outcome::failed);
  ASSERT_EQ(prompter.alerts.size(), 1);
  EXPECT_EQ(prompter.alerts.first(),
            QStringLiteral("Quillpost couldn't move itself|Drag Quillpost into your Applications "
                           "folder in Finder, then open it from there."));
  EXPECT_TRUE(QFile::exists(apps + "/Quillpost.app/Contents/Old"));
  EXPECT_EQ(Move::offerIfNeeded(env, prefs, &prompter, {}), Move::Outcome::notNeeded);
}

// A framework's relative links are copied as the same text, so they still
// resolve inside the copy once the original bundle is gone.
TEST(MoveToApplications, TheCopyKeepsRelativeLinksRelative) {
  QTemporaryDir tmp;
  const QString bundle = makeBundle(tmp.path() + "/Downloads");
  const QString framework = "/Contents/Frameworks/X.framework";
  writeFile(bundle + framework + "/Versions/A/X", "library");
  struct Link {
    QString path;
    QString target;
  };
  const Link links[] = {
      {framework + "/Versions/Current", "A"},
      {framework + "/X", "Versions/Current/X"},
      {framework + "/Resources", "Versions/Current/Resources"},  // dangling
  };
  for (const Link& link : links) ASSERT_TRUE(QFile::link(link.target, bundle + link.path)) << link.path.toStdString();

  const QString copy = tmp.path() + "/Applications/Quillpost.app";
  ASSERT_TRUE(Move::copyTree(bundle, copy));
  ASSERT_TRUE(QDir(bundle).removeRecursively());  // the original goes to the Trash
  for (const Link& link : links) {
    QFileInfo copied(copy + link.path);
    ASSERT_TRUE(copied.isSymLink()) << link.path.toStdString();
    EXPECT_EQ(linkText(copied.filePath()), link.target.toStdString()) << link.path.toStdString();
  }
  QFile library(copy + framework + "/X");
  ASSERT_TRUE(library.open(QIODevice::ReadOnly));
  EXPECT_EQ(library.readAll(), QByteArray("library"));
  EXPECT_TRUE(
      QFileInfo(copy + framework + "/X").canonicalFilePath().startsWith(QFileInfo(copy).canonicalFilePath() + "/"));
}

TEST(XdgAutostartLoginItem, RegisterWritesUnregisterRemoves) {
  QTemporaryDir tmp;
  XdgAutostartLoginItem item(tmp.path() + "/autostart", "/opt/My Apps/Quillpost.app/Contents/MacOS/Quillpost");
  EXPECT_FALSE(item.isEnabled());
  EXPECT_FALSE(item.registerItem());
  EXPECT_TRUE(item.isEnabled());
  QFile f(item.entryPath());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QByteArray entry = f.readAll();
  EXPECT_TRUE(entry.contains("Exec=\"/opt/My Apps/Quillpost.app/Contents/MacOS/Quillpost\"\n"));
  EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
  f.close();
  EXPECT_FALSE(item.unregisterItem());
  EXPECT_FALSE(item.isEnabled());
  EXPECT_FALSE(item.unregisterItem()) << "removing an absent entry is fine";
}

TEST(Bundle, VersionHelperAndPaths) {
  QTemporaryDir tmp;
  writeFile(tmp.path() + "/Q.app/Contents/Info.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
            "<key>CFBundleURLTypes</key><array><dict><key>CFBundleShortVersionString</key>"
            "<string>9.9</string></dict></array>"
            "<key>CFBundleShortVersionString</key><string>1.2.3</string></dict></plist>");
  EXPECT_EQ(bundleShortVersion(tmp.path() + "/Q.app"), QStringLiteral("1.2.3"));
  EXPECT_FALSE(bundleShortVersion(tmp.path() + "/None.app"));
  EXPECT_EQ(bundlePathFor("/A/Quillpost.app/Contents/MacOS"), QStringLiteral("/A/Quillpost.app"));
  EXPECT_EQ(helperPathFor("/A/Quillpost.app"), QStringLiteral("/A/Quillpost.app/Contents/Helpers/quillpost"));
  EXPECT_EQ(bundleShortVersion(QStringLiteral(QUILLPOST_APP_BUNDLE)), QStringLiteral(QUILLPOST_PROJECT_VERSION));
}

TEST(SingleInstance, ASecondLaunchHandsItsLinksOver) {
  QString name = QStringLiteral("quillpost-test-%1").arg(QCoreApplication::applicationPid());
  SingleInstance first(name);
  SingleInstance probe(name);
  EXPECT_FALSE(probe.handOff({})) << "nobody is running yet";
  ASSERT_TRUE(first.listen());
  QList<QStringList> received;
  QObject::connect(&first, &SingleInstance::activationRequested, [&](const QStringList& links) { received << links; });

  SingleInstance later(name);
  bool handed = false;
  QThread* t = QThread::create([&] { handed = later.handOff({"quillpost-mac://pair?code=K7Q4M2"}); });
  t->start();
  ASSERT_TRUE(waitUntil([&] { return t->isFinished(); }));
  delete t;
  EXPECT_TRUE(handed);
  ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
  EXPECT_EQ(received.first(), QStringList{"quillpost-mac://pair?code=K7Q4M2"});
  first.release();
}

TEST(AppDelegate, OpensSetupAfterTheDelayWhileSetupIsIncomplete) {
  ModelRig rig;
  rig.tool.answer("status", kUnpairedStatus);
  rig.tool.answer("doctor", kHealthyDoctor);
  auto model = rig.make();
  QStringList opened;
  model->windowBridge().open = [&](const QString& id) { opened << id; };
  AppDelegate::Options o;
  o.model = model.get();
  o.preferences = rig.prefs;
  o.singleInstance = false;
  o.setupCheckDelay = std::chrono::milliseconds(50);
  AppDelegate delegate(o);
  ASSERT_TRUE(delegate.applicationDidFinishLaunching());
  ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
  EXPECT_EQ(opened, QStringList{"setup"});
}

// A dry-run link refused at launch shows its alert once the views are up;
// the setup window still opens on that launch.
TEST(AppDelegate, ARefusedLaunchLinkDoesNotKeepSetupClosed) {
  class ModalPrompter final : public Prompter {
   public:
    int alerts = 0;
    void alert(const QString&, const QString&) override {
      ++alerts;
      spin(300);  // a modal alert runs its own event loop
    }
    int ask(const QString&, const QString&, const QStringList&) override { return 1; }
  };
  ModelRig rig;
  rig.tool.answer("status", kUnpairedStatus);
  rig.tool.answer("doctor", kHealthyDoctor);
  auto model = rig.make(true);
  ModalPrompter prompter;
  AppDelegate::Options o;
  o.model = model.get();
  o.prompter = &prompter;
  o.singleInstance = false;
  o.setupCheckDelay = std::chrono::milliseconds(50);
  AppDelegate delegate(o);
  ASSERT_TRUE(delegate.applicationDidFinishLaunching(
      {QStringLiteral("quillpost-mac://pair?code=K7Q4M2&server=https%3A%2F%2Fremote.example")}));
  // As in the application: the views install the window opener after launch.
  QStringList opened;
  model->windowBridge().open = [&](const QString& id) { opened << id; };
  ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
  EXPECT_EQ(opened, QStringList{"setup"});
  EXPECT_EQ(prompter.alerts, 1);
}

// A pairing link the system opens arrives as a QFileOpenEvent: before the
// launch steps (the link that starts the application) it waits for them;
// afterwards it is handled from the event loop. Either way it reaches the
// setup window as a launch link would.
TEST(AppDelegate, TakesPairingLinksTheSystemOpens) {
  const QUrl link(QStringLiteral("quillpost-mac://pair?code=K7Q4M2"));
  for (const bool beforeLaunch : {true, false}) {
    SCOPED_TRACE(beforeLaunch ? "before the launch" : "while running");
    ModelRig rig;
    rig.tool.answer("status", kUnpairedStatus);
    rig.tool.answer("doctor", kHealthyDoctor);
    auto model = rig.make();
    QStringList opened;
    model->windowBridge().open = [&](const QString& id) { opened << id; };
    AppDelegate::Options o;
    o.model = model.get();
    o.singleInstance = false;
    o.setupCheckDelay = std::chrono::minutes(10);
    AppDelegate delegate(o);
    QCoreApplication::instance()->installEventFilter(&delegate);
    if (!beforeLaunch) {
      ASSERT_TRUE(delegate.applicationDidFinishLaunching());
    }

    QFileOpenEvent event(link);
    EXPECT_TRUE(QCoreApplication::sendEvent(QCoreApplication::instance(), &event));
    QFileOpenEvent other(QUrl::fromLocalFile(QStringLiteral("/tmp/notes.txt")));
    EXPECT_FALSE(QCoreApplication::sendEvent(QCoreApplication::instance(), &other))
        << "anything else opened is left to the application";
    EXPECT_FALSE(model->pairingRequest().pending()) << "not inside the event";
    if (beforeLaunch) {
      spin(50);
      EXPECT_TRUE(opened.isEmpty()) << "waits for the launch steps";
      ASSERT_TRUE(delegate.applicationDidFinishLaunching());
    }
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QStringList{"setup"});
    EXPECT_EQ(model->pairingRequest().pending(), MacPairLink::from(link));
  }
}

// The real application binary in a bundle of its own, with the stand-in
// tool as its helper: killed hard, it leaves no relay behind.
TEST(ApplicationEndToEnd, KillingTheApplicationLeavesNoRelayRunning) {
  QTemporaryDir tmp;
  FakeTool tool;
  tool.answer("status", kPairedStatus);
  tool.answer("doctor", kHealthyDoctor);
  tool.write("run.hold", "1");
  QString bundle = tmp.path() + "/Quillpost.app";
  QDir().mkpath(bundle + "/Contents/MacOS");
  QDir().mkpath(bundle + "/Contents/Helpers");
  ASSERT_TRUE(QFile::copy(QUILLPOST_APP_EXECUTABLE, bundle + "/Contents/MacOS/Quillpost"));
  ASSERT_TRUE(QFile::copy(tool.helper(), bundle + "/Contents/Helpers/quillpost"));
  for (const char* exe : {"/Contents/MacOS/Quillpost", "/Contents/Helpers/quillpost"})
    QFile::setPermissions(bundle + exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  for (int sig : {SIGKILL, SIGTERM}) {
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QUILLPOST_CONFIG_DIR", tmp.path() + "/config");
    env.insert("XDG_CONFIG_HOME", tmp.path() + "/xdg");
    env.insert("HOME", tmp.path());
    env.remove("QUILLPOST_SYSTEM_ROOT");
    app.setProcessEnvironment(env);
    app.setStandardErrorFile(QProcess::nullDevice());
    int before = tool.runCount();
    app.start(bundle + "/Contents/MacOS/Quillpost", {});
    ASSERT_TRUE(app.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([&] { return tool.runCount() == before + 1; }, 15000)) << sig;
    qint64 relay = tool.runPids().last();
    ASSERT_TRUE(processAlive(relay));
    // The first set-up launch turns the login item on right after starting the relay.
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(tmp.path() + "/xdg/autostart/app.quillpost.Quillpost.desktop"); }))
        << sig;
    ::kill(static_cast<pid_t>(app.processId()), sig);
    ASSERT_TRUE(app.waitForFinished(5000));
    EXPECT_TRUE(waitUntil([&] { return !processAlive(relay); }, 3000)) << sig;
  }
}

// Two real launches under one home: the second hands its link over and quits.
TEST(ApplicationEndToEnd, ASecondLaunchQuitsAndTheFirstKeepsRunning) {
  QTemporaryDir tmp;
  FakeTool tool;
  tool.answer("status", kUnpairedStatus);
  tool.answer("doctor", kHealthyDoctor);
  QString bundle = tmp.path() + "/Quillpost.app";
  QDir().mkpath(bundle + "/Contents/MacOS");
  QDir().mkpath(bundle + "/Contents/Helpers");
  ASSERT_TRUE(QFile::copy(QUILLPOST_APP_EXECUTABLE, bundle + "/Contents/MacOS/Quillpost"));
  ASSERT_TRUE(QFile::copy(tool.helper(), bundle + "/Contents/Helpers/quillpost"));
  for (const char* exe : {"/Contents/MacOS/Quillpost", "/Contents/Helpers/quillpost"})
    QFile::setPermissions(bundle + exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_CONFIG_HOME", tmp.path() + "/xdg");
  env.insert("HOME", tmp.path());
  env.remove("QUILLPOST_CONFIG_DIR");
  env.remove("QUILLPOST_SYSTEM_ROOT");

  QProcess first;
  first.setProcessEnvironment(env);
  first.setStandardErrorFile(QProcess::nullDevice());
  first.start(bundle + "/Contents/MacOS/Quillpost", {});
  ASSERT_TRUE(first.waitForStarted(5000));
  // Its first status request comes after it has taken the instance name.
  ASSERT_TRUE(waitUntil([&] { return !tool.calls().filter("status").isEmpty(); }, 15000));

  QProcess second;
  second.setProcessEnvironment(env);
  second.setStandardErrorFile(QProcess::nullDevice());
  second.start(bundle + "/Contents/MacOS/Quillpost", {"quillpost-mac://pair?code=K7Q4M2"});
  ASSERT_TRUE(second.waitForFinished(10000));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(first.state(), QProcess::Running);
  EXPECT_EQ(tool.calls().filter("status").size(), 1) << "the second launch started nothing";

  // With a settings folder named, both run side by side.
  env.insert("QUILLPOST_CONFIG_DIR", tmp.path() + "/config");
  QProcess third;
  third.setProcessEnvironment(env);
  third.setStandardErrorFile(QProcess::nullDevice());
  third.start(bundle + "/Contents/MacOS/Quillpost", {});
  ASSERT_TRUE(third.waitForStarted(5000));
  EXPECT_FALSE(third.waitForFinished(1000));
  EXPECT_TRUE(waitUntil([&] { return tool.calls().filter("status").size() >= 2; }, 15000));
  for (QProcess* p : {&first, &third}) {
    p->terminate();
    EXPECT_TRUE(p->waitForFinished(5000));
  }
}
