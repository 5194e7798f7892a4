#include "app_windows.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include "pairing.h"
#include "platform.h"
#include "settings_window.h"
#include "setup_window.h"

namespace quillpost {

namespace {

void front(QWidget* window) {
  window->show();
  window->raise();
  window->activateWindow();
}

void centre(QWidget* window) {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
  }
}

}  // namespace

AppWindows::AppWindows(AppModel& model, ViewHooks hooks, QObject* parent)
    : QObject(parent), model_(model), hooks_(std::move(hooks)) {}

AppWindows::~AppWindows() {
  model_.windowBridge() = OpenWindowBridge{};
  delete setup_;
  delete settings_;
}

bool AppWindows::raiseExisting(const QString& id) {
  QWidget* window = id == QLatin1String("setup")      ? static_cast<QWidget*>(setup_)
                    : id == QLatin1String("settings") ? static_cast<QWidget*>(settings_)
                                                      : nullptr;
  if (!window || !window->isVisible()) return false;
  front(window);
  return true;
}

void AppWindows::open(const QString& id) {
  if (raiseExisting(id)) return;
  if (id == QLatin1String("setup")) {
    if (!setup_) {
      setup_ = new SetupWindow(model_, hooks_);
      // The window's own state (the code typed, the open disclosures)
      // goes when it closes.
      setup_->setAttribute(Qt::WA_DeleteOnClose);
      setup_->resize(setup_->sizeHint());
      centre(setup_);
    }
    front(setup_);
  } else if (id == QLatin1String("settings")) {
    if (!settings_) {
      settings_ = new SettingsWindow(model_, hooks_);
      settings_->setAttribute(Qt::WA_DeleteOnClose);
      centre(settings_);
    }
    front(settings_);
  }
}

void AppWindows::installBridge() {
  OpenWindowBridge& bridge = model_.windowBridge();
  bridge.open = [this](const QString& id) { open(id); };
  bridge.raiseExisting = [this](const QString& id) { return raiseExisting(id); };
  bridge.activate = [] { activateApplication(); };
}

}  // namespace quillpost
