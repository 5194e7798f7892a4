#pragma once

#include <QString>

class QMessageBox;
class QPushButton;

namespace quillpost {

// Fills a question before a destructive step: the title, the message, the
// confirming button and "Cancel". Cancel is the default and the escape
// button, so Return and Escape both leave things as they are. Returns the
// confirming button.
QPushButton* setUpConfirmation(QMessageBox& box, const QString& title, const QString& message, const QString& confirm);

}  // namespace quillpost
