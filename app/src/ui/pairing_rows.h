#pragma once

#include <QWidget>
#include <optional>

#include "app_model.h"
#include "pairing.h"
#include "view_hooks.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace quillpost {

class Spinner;

// Pairing in the setup window: the paired device with "Unpair…", or the
// code field, "Pair", the Advanced server field and the last error.
class PairingRows : public QWidget {
  Q_OBJECT
 public:
  PairingRows(AppModel& model, ViewHooks hooks, QWidget* parent = nullptr);

  void refresh();
  // Takes a pairing link: fills the code (and server), pairs at once when
  // the code is complete.
  void apply(const MacPairLink& link);
  // Pairs with the cleaned code and the server field.
  void pair();
  // Asks, then unpairs.
  void confirmAndUnpair();

  [[nodiscard]] bool busy() const { return busy_; }
  [[nodiscard]] const std::optional<QString>& errorText() const { return errorText_; }
  [[nodiscard]] bool showsAdvanced() const { return showsAdvanced_; }

  [[nodiscard]] QLineEdit* codeField() const { return code_; }
  [[nodiscard]] QLineEdit* serverField() const { return server_; }
  [[nodiscard]] QPushButton* pairButton() const { return pairButton_; }
  [[nodiscard]] QPushButton* unpairButton() const { return unpairButton_; }
  [[nodiscard]] QLabel* pairedTitle() const { return pairedTitle_; }
  [[nodiscard]] QLabel* errorLabel() const { return error_; }
  [[nodiscard]] QWidget* pairedView() const { return paired_; }
  [[nodiscard]] QWidget* unpairedView() const { return unpaired_; }

 private:
  void codeEdited(const QString& text);
  void setBusy(bool busy);
  void setErrorText(std::optional<QString> text);
  void setShowsAdvanced(bool shows);
  void updatePairButton();

  AppModel& model_;
  ViewHooks hooks_;
  bool busy_ = false;
  bool showsAdvanced_ = false;
  std::optional<QString> errorText_;

  QWidget* paired_;
  QLabel* pairedSymbol_;
  QLabel* pairedTitle_;
  QLabel* pairedText_;
  QPushButton* unpairButton_;

  QWidget* unpaired_;
  QLabel* instructions_;
  QLineEdit* code_;
  QPushButton* pairButton_;
  Spinner* spinner_;
  QToolButton* advanced_;
  QWidget* advancedBox_;
  QLineEdit* server_;
  QLabel* serverCaption_;
  QWidget* errorRow_;
  QLabel* errorSymbol_;
  QLabel* error_;
};

}  // namespace quillpost
