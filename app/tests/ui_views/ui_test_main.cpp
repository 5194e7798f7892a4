#include <gtest/gtest.h>

#include <QApplication>

#include "platform.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("QuillpostTests"));
  QCoreApplication::setApplicationName(QStringLiteral("QuillpostUiTests"));
  // Views settle at once: no test waits for an animation.
  quillpost::setDisplayAccessibilityOverride(quillpost::DisplayAccessibility{false, true});
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
