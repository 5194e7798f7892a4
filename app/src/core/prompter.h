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
    virtual int ask(const QString& message, const QString& informative,
                    const QStringList& buttons) = 0;
};

}  // namespace quillpost
