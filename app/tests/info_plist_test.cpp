// The bundle's Info.plist, filled in from its template by the build, is a
// property list macOS can read and carries the keys a real application needs.
#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QXmlStreamReader>

namespace {

// The top-level dictionary: each key with its value's element name, and the
// text of string values.
struct PlistDict {
  QMap<QString, QString> types;
  QMap<QString, QString> strings;
  QStringList urlTypeStrings;  // every string inside CFBundleURLTypes, in order
  QString error;
};

PlistDict readInfoPlist(const QString& path) {
  PlistDict out;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    out.error = file.errorString();
    return out;
  }
  QXmlStreamReader xml(&file);
  QString key;
  QStringList open;  // element names from the root down
  while (!xml.atEnd()) {
    const QXmlStreamReader::TokenType token = xml.readNext();
    if (token == QXmlStreamReader::StartElement) {
      const QString name = xml.name().toString();
      const int depth = static_cast<int>(open.size());
      open << name;
      if (depth == 0 && name != QLatin1String("plist")) out.error = "root is " + name;
      if (depth == 2 && name == QLatin1String("key")) {
        key = xml.readElementText();
        open.removeLast();
      } else if (depth == 2) {
        out.types[key] = name;
        if (name == QLatin1String("string")) {
          out.strings[key] = xml.readElementText();
          open.removeLast();
        }
      } else if (key == QLatin1String("CFBundleURLTypes") && name == QLatin1String("string")) {
        out.urlTypeStrings << xml.readElementText();
        open.removeLast();
      }
    } else if (token == QXmlStreamReader::EndElement) {
      open.removeLast();
    }
  }
  if (xml.hasError()) out.error = xml.errorString();
  return out;
}

TEST(InfoPlist, TheBuiltBundleCarriesWhatMacOSNeeds) {
  const PlistDict plist = readInfoPlist(QStringLiteral(QUILLPOST_APP_BUNDLE "/Contents/Info.plist"));
  ASSERT_TRUE(plist.error.isEmpty()) << plist.error.toStdString();
  EXPECT_EQ(plist.strings.value("CFBundleIdentifier"), "app.quillpost.Quillpost");
  EXPECT_EQ(plist.strings.value("CFBundleExecutable"), "Quillpost");
  EXPECT_EQ(plist.strings.value("CFBundlePackageType"), "APPL");
  EXPECT_EQ(plist.strings.value("NSPrincipalClass"), "NSApplication");
  EXPECT_EQ(plist.types.value("NSHighResolutionCapable"), "true");
  EXPECT_EQ(plist.strings.value("CFBundleIconFile"), "Quillpost");
  EXPECT_EQ(plist.strings.value("LSMinimumSystemVersion"), "13.0");
  // A menu-bar application: no Dock icon, no application menu.
  EXPECT_EQ(plist.types.value("LSUIElement"), "true");
  EXPECT_FALSE(plist.strings.value("NSAppleEventsUsageDescription").isEmpty());
  // The pairing links' scheme, under its URL name.
  EXPECT_EQ(plist.urlTypeStrings, (QStringList{"app.quillpost.Quillpost.pair", "quillpost-mac"}));
  // The build filled in every placeholder.
  for (const QString& key : {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("CFBundleVersion")}) {
    EXPECT_FALSE(plist.strings.value(key).isEmpty()) << key.toStdString();
    EXPECT_FALSE(plist.strings.value(key).contains('@')) << key.toStdString();
  }
}

}  // namespace
