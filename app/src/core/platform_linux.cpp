#include "platform.h"

#include <QDir>
#include <QGuiApplication>
#include <QWindow>
#include <QFile>
#include <QSaveFile>
#include <QSettings>
#include <QTextStream>

namespace quillpost {

namespace {

// Desktop entry values escape backslashes and break no lines.
QString desktopEscape(const QString& s) {
    QString out = s;
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return out;
}

// The Exec key quotes arguments that hold reserved characters.
QString execQuote(const QString& path) {
    QString q = path;
    q.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    q.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    q.replace(QLatin1Char('`'), QStringLiteral("\\`"));
    q.replace(QLatin1Char('$'), QStringLiteral("\\$"));
    q.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + desktopEscape(q) + QLatin1Char('"');
}

// Writes still under way when the application ends.
constexpr int kWriteWaitMs = 3000;

}  // namespace

SettingsPreferences::SettingsPreferences() : writer_(std::make_unique<QThreadPool>()) {
    // One writer keeps the writes in the order they were made.
    writer_->setMaxThreadCount(1);
    QSettings settings;
    for (const QString& key : settings.allKeys()) values_.insert(key, settings.value(key));
}

SettingsPreferences::~SettingsPreferences() { flush(); }

void SettingsPreferences::flush() { writer_->waitForDone(kWriteWaitMs); }

bool SettingsPreferences::boolValue(const QString& key) { return values_.value(key, false).toBool(); }

void SettingsPreferences::setBool(const QString& key, bool value) { store(key, value); }

QString SettingsPreferences::stringValue(const QString& key) { return values_.value(key).toString(); }

void SettingsPreferences::setString(const QString& key, const QString& value) { store(key, value); }

void SettingsPreferences::store(const QString& key, const QVariant& value) {
    values_.insert(key, value);
    writer_->start([key, value] {
        QSettings settings;
        settings.setValue(key, value);
        settings.sync();
    });
}

XdgAutostartLoginItem::XdgAutostartLoginItem(QString autostartDir, QString executable)
    : dir_(std::move(autostartDir)), executable_(std::move(executable)) {}

QString XdgAutostartLoginItem::defaultAutostartDir() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart");
}

QString XdgAutostartLoginItem::entryPath() const {
    return dir_ + QStringLiteral("/app.quillpost.Quillpost.desktop");
}

bool XdgAutostartLoginItem::isEnabled() {
    QFile f(entryPath());
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    // An entry the user hid in the desktop's settings does not start.
    QTextStream in(&f);
    while (!in.atEnd()) {
        QString line = in.readLine().trimmed();
        if (line.compare(QStringLiteral("Hidden=true"), Qt::CaseInsensitive) == 0) return false;
    }
    return true;
}

std::optional<QString> XdgAutostartLoginItem::registerItem() {
    if (!QDir().mkpath(dir_))
        return QStringLiteral("Quillpost couldn't create the folder %1.").arg(dir_);
    QSaveFile f(entryPath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text)) return f.errorString();
    QByteArray entry = QStringLiteral(
                           "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=Quillpost\n"
                           "Exec=%1\n"
                           "Terminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n")
                           .arg(execQuote(executable_))
                           .toUtf8();
    if (f.write(entry) != entry.size() || !f.commit()) return f.errorString();
    return std::nullopt;
}

std::optional<QString> XdgAutostartLoginItem::unregisterItem() {
    QFile f(entryPath());
    if (!f.exists() || f.remove()) return std::nullopt;
    return f.errorString();
}

// Neither setting has a desktop-wide answer that Qt 6.4 can read here.
DisplayAccessibility systemDisplayAccessibility() { return {}; }

std::unique_ptr<LoginItem> makeLoginItem(const QString& executable) {
    return std::make_unique<XdgAutostartLoginItem>(XdgAutostartLoginItem::defaultAutostartDir(),
                                                   executable);
}

std::unique_ptr<MessagesSystem> makeMessagesSystem() {
    return std::make_unique<SimulatedMessages>(qEnvironmentVariable("QUILLPOST_SYSTEM_ROOT"));
}

void activateApplication() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    QWindow* target = QGuiApplication::focusWindow();
    if (!target) {
        // The list runs from the back; the last visible ordinary window is
        // the one most recently shown.
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            const Qt::WindowType type = window->type();
            if (!window->isVisible() || type == Qt::Popup || type == Qt::ToolTip) continue;
            target = window;
        }
    }
    if (!target) return;
    target->raise();
    target->requestActivate();
}

}  // namespace quillpost
