#pragma once

#include <QWidget>
#include <optional>
#include <utility>

#include "app_model.h"
#include "view_hooks.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace quillpost {

class SymbolLabel;

// One line on what the relay is doing: symbol and headline, the detail, the
// batch's progress while sending, and the button for what needs the user.
class StatusLine : public QWidget {
  Q_OBJECT
 public:
  StatusLine(AppModel& model, ViewHooks hooks, QWidget* parent = nullptr);

  // Redraws from the model at the hooks' `now`.
  void refresh();

  [[nodiscard]] QLabel* headline() const { return headline_; }
  [[nodiscard]] QLabel* detail() const { return detail_; }
  [[nodiscard]] QProgressBar* progress() const { return progress_; }
  [[nodiscard]] QPushButton* action() const { return action_; }
  [[nodiscard]] SymbolLabel* symbol() const { return symbol_; }

 private:
  void runAction();

  AppModel& model_;
  ViewHooks hooks_;
  SymbolLabel* symbol_;
  QLabel* headline_;
  QLabel* detail_;
  QProgressBar* progress_;
  QPushButton* action_;
  // The phase last drawn, to tell a change of phase from a redraw.
  std::optional<std::pair<RelayPhase::Kind, RelayPhase::Attention>> shownPhase_;
};

}  // namespace quillpost
