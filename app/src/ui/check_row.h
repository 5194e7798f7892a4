#pragma once

#include <QWidget>

#include "setup_copy.h"

class QLabel;
class QVBoxLayout;

namespace quillpost {

class Spinner;
class SymbolLabel;

// One checklist row: the state (or a spinner while checking), the title, a
// line on what it means now, and the fix while the state is not done.
class CheckRow : public QWidget {
  Q_OBJECT
 public:
  explicit CheckRow(QWidget* parent = nullptr);

  void setState(CheckStatus status, bool checking);
  void setTitle(const QString& title);
  void setText(const QString& text);
  // The row takes the fix; it shows it only while the state is not "ok".
  void setFix(QWidget* fix);

  [[nodiscard]] CheckStatus status() const { return status_; }
  [[nodiscard]] QString title() const;
  [[nodiscard]] QString text() const;
  // "Checking", or the state label ("Done", "To do", ...).
  [[nodiscard]] QString stateLabel() const;
  [[nodiscard]] QString stateSymbol() const;
  [[nodiscard]] QWidget* fix() const { return fix_; }
  [[nodiscard]] bool fixShown() const;
  [[nodiscard]] bool spinnerShown() const;

 private:
  void restyle();

  CheckStatus status_;
  bool checking_ = false;
  SymbolLabel* indicator_;
  Spinner* spinner_;
  QLabel* title_;
  QLabel* text_;
  QVBoxLayout* column_;
  QWidget* fix_ = nullptr;
};

}  // namespace quillpost
