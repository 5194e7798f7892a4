#pragma once

#include <QObject>
#include <QPointer>

#include "app_model.h"
#include "settings_window.h"
#include "setup_window.h"
#include "view_hooks.h"

namespace quillpost {

// Opens the application's windows by identifier ("setup", "settings"),
// making each once and bringing it forward after that.
class AppWindows : public QObject {
  Q_OBJECT
 public:
  AppWindows(AppModel& model, ViewHooks hooks, QObject* parent = nullptr);
  ~AppWindows() override;

  void open(const QString& id);
  // Brings an open window forward; false when none with that id is open.
  bool raiseExisting(const QString& id);
  // Lets core code open windows (pairing links, the setup check at launch).
  void installBridge();

  [[nodiscard]] SetupWindow* setup() const { return setup_; }
  [[nodiscard]] SettingsWindow* settings() const { return settings_; }

 private:
  AppModel& model_;
  ViewHooks hooks_;
  QPointer<SetupWindow> setup_;
  QPointer<SettingsWindow> settings_;
};

}  // namespace quillpost
