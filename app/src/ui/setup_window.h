#pragma once

#include <QWidget>
#include <optional>

#include "app_model.h"
#include "view_hooks.h"

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quillpost {

class CheckRow;
class PairingRows;
class Spinner;

// The checklist that gets this Mac ready: permissions, forwarding, pairing,
// the server, other problems, a leftover command-line relay, and a summary
// with the full diagnostics. Window identifier "setup".
class SetupWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 600;
  // The tallest the window grows before its content scrolls.
  static constexpr int kMaxHeight = 900;

  SetupWindow(AppModel& model, ViewHooks hooks, QWidget* parent = nullptr);

  void refresh();

  [[nodiscard]] CheckRow* fullDiskAccessRow() const { return fullDiskAccess_; }
  [[nodiscard]] CheckRow* messagesRow() const { return messages_; }
  [[nodiscard]] CheckRow* forwardingRow() const { return forwarding_; }
  [[nodiscard]] CheckRow* serverRow() const { return server_; }
  [[nodiscard]] PairingRows* pairingRows() const { return pairing_; }
  [[nodiscard]] QGroupBox* otherChecksSection() const { return otherSection_; }
  [[nodiscard]] QList<CheckRow*> otherCheckRows() const { return otherRows_; }
  [[nodiscard]] QWidget* launchAgentRow() const { return launchAgent_; }
  [[nodiscard]] QLabel* launchAgentError() const { return launchAgentError_; }
  [[nodiscard]] QPushButton* messagesButton() const { return messagesButton_; }
  [[nodiscard]] QPushButton* copyPathButton() const { return copyPath_; }
  [[nodiscard]] QLabel* settingsNote() const { return settingsNote_; }
  [[nodiscard]] QLabel* summary() const { return summary_; }
  [[nodiscard]] QPushButton* checkAgainButton() const { return checkAgain_; }
  [[nodiscard]] QToolButton* detailsToggle() const { return detailsToggle_; }
  [[nodiscard]] QPlainTextEdit* diagnostics() const { return diagnostics_; }
  [[nodiscard]] QPushButton* copyDiagnosticsButton() const { return copyDiagnostics_; }

  [[nodiscard]] QSize sizeHint() const override;
  // The window's one size: its width, and the height its content needs.
  [[nodiscard]] QSize fittedSize() const;

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* makeHeader();
  QWidget* makeFullDiskAccessGuide();
  QWidget* makeLaunchAgentRow();
  QWidget* makeSummary();
  void openSettings(const char* address);
  void removeLaunchAgent();

  AppModel& model_;
  ViewHooks hooks_;
  bool copiedPath_ = false;
  bool refreshing_ = false;
  std::optional<QString> launchAgentErrorText_;

  void fitToContent();

  QWidget* content_ = nullptr;
  QLabel* subtitle_ = nullptr;
  CheckRow* fullDiskAccess_ = nullptr;
  CheckRow* messages_ = nullptr;
  QPushButton* messagesButton_ = nullptr;
  CheckRow* forwarding_ = nullptr;
  QLabel* forwardingCaption_ = nullptr;
  PairingRows* pairing_ = nullptr;
  CheckRow* server_ = nullptr;
  QGroupBox* otherSection_ = nullptr;
  QVBoxLayout* otherLayout_ = nullptr;
  QList<CheckRow*> otherRows_;
  QWidget* launchAgent_ = nullptr;
  QLabel* launchAgentText_ = nullptr;
  QLabel* launchAgentError_ = nullptr;
  QPushButton* copyPath_ = nullptr;
  QList<QLabel*> guideCaptions_;
  QLabel* guideHint_ = nullptr;
  QLabel* settingsNote_ = nullptr;
  Spinner* summarySpinner_ = nullptr;
  QLabel* summary_ = nullptr;
  QPushButton* checkAgain_ = nullptr;
  QToolButton* detailsToggle_ = nullptr;
  QWidget* details_ = nullptr;
  QPlainTextEdit* diagnostics_ = nullptr;
  QPushButton* copyDiagnostics_ = nullptr;
};

}  // namespace quillpost
