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

  [[nodiscard]] QTabWidget* tabs() const { return tabs_; }
  [[nodiscard]] QCheckBox* loginSwitch() const { return login_; }
  // Shown while the system holds the login item for the user's approval.
  [[nodiscard]] QWidget* loginApproval() const { return approval_; }
  [[nodiscard]] QPushButton* openLoginItemsButton() const { return openLoginItems_; }
  [[nodiscard]] QLabel* deviceValue() const { return device_; }
  [[nodiscard]] QLabel* serverValue() const { return server_; }
  [[nodiscard]] QLabel* relayValue() const { return relay_; }
  [[nodiscard]] QLabel* versionValue() const { return version_; }
  [[nodiscard]] QWidget* launchAgentWarning() const { return warning_; }
  [[nodiscard]] QWidget* licencesPage() const { return licences_; }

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
