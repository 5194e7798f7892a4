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

  CheckStatus status() const { return status_; }
  QString title() const;
  QString text() const;
  // "Checking", or the state label ("Done", "To do", ...).
  QString stateLabel() const;
  QString stateSymbol() const;
  QWidget* fix() const { return fix_; }
  bool fixShown() const;
  bool spinnerShown() const;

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
