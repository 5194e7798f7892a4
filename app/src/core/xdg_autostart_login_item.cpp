#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include "platform.h"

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

}  // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(QString autostartDir, QString executable)
    : dir_(std::move(autostartDir)), executable_(std::move(executable)) {}

QString XdgAutostartLoginItem::defaultAutostartDir() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty() || !QDir::isAbsolutePath(config)) config = QDir::homePath() + QStringLiteral("/.config");
  return config + QStringLiteral("/autostart");
}

QString XdgAutostartLoginItem::entryPath() const { return dir_ + QStringLiteral("/app.quillpost.Quillpost.desktop"); }

LoginItemState XdgAutostartLoginItem::state() {
  QFile f(entryPath());
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return LoginItemState::disabled;
  // An entry the user hid in the desktop's settings does not start.
  QTextStream in(&f);
  while (!in.atEnd()) {
    QString line = in.readLine().trimmed();
    if (line.compare(QStringLiteral("Hidden=true"), Qt::CaseInsensitive) == 0) return LoginItemState::disabled;
  }
  return LoginItemState::enabled;
}

std::optional<QString> XdgAutostartLoginItem::registerItem() {
  if (!QDir().mkpath(dir_)) return QStringLiteral("Quillpost couldn't create the folder %1.").arg(dir_);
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

}  // namespace quillpost
