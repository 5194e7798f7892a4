// Renders the views from staged model states into PNG files, in the light,
// dark and high-contrast looks, so people can look at them without a tray
// host.
// Usage: quillpost_ui_screenshots <output folder>
#include <QApplication>
#include <QDir>
#include <QStyleFactory>
#include <QWidget>
#include <cstdio>

#include "ui_states.h"

using namespace quillpost::test;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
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
