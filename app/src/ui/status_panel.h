#pragma once

#include <QTimer>
#include <QWidget>

#include "app_model.h"
#include "elided_label.h"
#include "view_hooks.h"

class QLabel;
class QPushButton;

namespace quillpost {

class ElidedLabel;
class EventFeed;
class Spinner;
class StatusLine;
class TodayRow;

// The panel the menu-bar label opens: who this Mac is, the status line,
// today's counts, the latest events and the four controls.
class StatusPanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 380;

  StatusPanel(AppModel& model, ViewHooks hooks, QWidget* parent = nullptr);

  // Rebuilds everything from the model.
  void refresh();
  // The height the content needs at the panel's width.
  [[nodiscard]] int contentHeight() const;

  [[nodiscard]] QLabel* deviceName() const { return device_; }
  [[nodiscard]] QLabel* dryRunLine() const { return dryRun_; }
  [[nodiscard]] Spinner* checking() const { return checking_; }
  [[nodiscard]] StatusLine* statusLine() const { return statusLine_; }
  [[nodiscard]] TodayRow* todayRow() const { return today_; }
  [[nodiscard]] EventFeed* feed() const { return feed_; }
  [[nodiscard]] QPushButton* pauseButton() const { return pause_; }
  [[nodiscard]] QPushButton* dashboardButton() const { return dashboard_; }
  [[nodiscard]] QPushButton* setupButton() const { return setup_; }
  [[nodiscard]] QPushButton* quitButton() const { return quit_; }

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QPushButton* addControl(const QString& objectName, const QKeySequence& shortcut);
  void restyle();
  void fitHeight();

  AppModel& model_;
  ViewHooks hooks_;
  QTimer minute_;
  QLabel* name_;
  ElidedLabel* device_;
  Spinner* checking_;
  QLabel* dryRun_;
  StatusLine* statusLine_;
  TodayRow* today_;
  EventFeed* feed_;
  QPushButton* pause_;
  QPushButton* dashboard_;
  QPushButton* setup_;
  QPushButton* quit_;
  bool restyling_ = false;
};

}  // namespace quillpost
