// Renders the views from staged model states into PNG files, in the light,
// dark and high-contrast looks, so people can look at them without a tray
// host.
// Usage: quillpost_ui_screenshots <output folder>
#include <QApplication>
#include <QDir>
#include <QStyleFactory>
#include <QTemporaryFile>
#include <QWidget>
#include <cstdio>

#include "ui_states.h"

using namespace quillpost::test;

int main(int argc, char** argv) {
  // The offscreen screen is small; on it the setup window would scroll
  // rather than show whole. A screen the size of a laptop's gives room.
  QTemporaryFile screen(QDir::tempPath() + QStringLiteral("/quillpost-screen-XXXXXX.json"));
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if ((platform.isEmpty() || platform == "offscreen") && screen.open()) {
    screen.write(R"({"screens":[{"name":"shots","x":0,"y":0,"width":3024,"height":1964,)"
                 R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
    screen.flush();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screen.fileName().toLocal8Bit());
  }
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("QuillpostScreenshots"));
  QCoreApplication::setApplicationName(QStringLiteral("QuillpostScreenshots"));
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("out/screenshots");
  QDir().mkpath(out);
  int failures = 0;
  for (const Look& look : looks()) {
    applyLook(look);
    visitAll([&](const QString& name, QWidget& window) {
      const QString path = QDir(out).filePath(name + QLatin1Char('-') + look.name + QStringLiteral(".png"));
      const bool ok = window.grab().save(path);
      failures += ok ? 0 : 1;
      std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    });
  }
  return failures == 0 ? 0 : 1;
}
