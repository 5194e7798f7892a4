#pragma once

#include <QString>
#include <QStringList>

namespace quillpost {

// Modal alerts, shown by the views. Core code asks through this.
class Prompter {
 public:
  virtual ~Prompter() = default;
  // An alert with the system's single default button.
  virtual void alert(const QString& message, const QString& informative) = 0;
  // An alert with these buttons; the index of the one chosen (-1 if none).
  virtual int ask(const QString& message, const QString& informative, const QStringList& buttons) = 0;
  // The same with the button at `defaultIndex` as the default, the one
  // Return chooses. Alerts that need no other default may keep this one.
  virtual int askWithDefault(const QString& message, const QString& informative, const QStringList& buttons,
                             int /*defaultIndex*/) {
    return ask(message, informative, buttons);
  }
};

}  // namespace quillpost
