#include "confirm_box.h"

#include <QMessageBox>
#include <QPushButton>

#include "widgets.h"

namespace quillpost {

QPushButton* setUpConfirmation(QMessageBox& box, const QString& title, const QString& message, const QString& confirm) {
  box.setIcon(QMessageBox::Warning);
  box.setText(title);
  box.setInformativeText(message);
  QPushButton* yes = box.addButton(literalTitle(confirm), QMessageBox::DestructiveRole);
  QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box.setDefaultButton(cancel);
  box.setEscapeButton(cancel);
  // Only the default button answers Return.
  yes->setAutoDefault(false);
  return yes;
}

}  // namespace quillpost
