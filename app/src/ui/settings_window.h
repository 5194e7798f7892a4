#pragma once

#include <QWidget>

#include "app_model.h"
#include "view_hooks.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTabWidget;

namespace quillpost {

// The settings window: the General tab (start at login, this Mac, a warning
// about a command-line relay) and the Licences tab.
class SettingsWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 520;
  static constexpr int kHeight = 420;

  SettingsWindow(AppModel& model, ViewHooks hooks, QWidget* parent = nullptr);

  void refresh();

  QTabWidget* tabs() const { return tabs_; }
  QCheckBox* loginSwitch() const { return login_; }
  // Shown while the system holds the login item for the user's approval.
  QWidget* loginApproval() const { return approval_; }
  QPushButton* openLoginItemsButton() const { return openLoginItems_; }
  QLabel* deviceValue() const { return device_; }
  QLabel* serverValue() const { return server_; }
  QLabel* relayValue() const { return relay_; }
  QLabel* versionValue() const { return version_; }
  QWidget* launchAgentWarning() const { return warning_; }
  QWidget* licencesPage() const { return licences_; }

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* makeGeneral();
  QWidget* makeLicences();

  AppModel& model_;
  ViewHooks hooks_;
  bool refreshing_ = false;
  QTabWidget* tabs_;
  QCheckBox* login_ = nullptr;
  QLabel* loginCaption_ = nullptr;
  QWidget* approval_ = nullptr;
  QLabel* approvalText_ = nullptr;
  QPushButton* openLoginItems_ = nullptr;
  QLabel* device_ = nullptr;
  QLabel* server_ = nullptr;
  QLabel* relay_ = nullptr;
  QLabel* version_ = nullptr;
  QWidget* warning_ = nullptr;
  QLabel* warningText_ = nullptr;
  QWidget* licences_ = nullptr;
  QList<QLabel*> secondary_;
  QList<QWidget*> boxes_;
};

}  // namespace quillpost
