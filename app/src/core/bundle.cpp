#include "bundle.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

#ifndef QUILLPOST_DEFAULT_SERVER
#define QUILLPOST_DEFAULT_SERVER "https://api.quillpost.app"
#endif

namespace quillpost {

QString defaultServer() { return QStringLiteral(QUILLPOST_DEFAULT_SERVER); }

bool isLocal(const std::optional<QString>& server) {
  if (!server) return false;
  QUrl url(*server, QUrl::StrictMode);
  if (!url.isValid()) return false;
  QString host = url.host().toLower();
  if (host.isEmpty()) return false;
  return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") ||
         host.endsWith(QLatin1String(".localhost"));
}

std::optional<QUrl> dashboardURL(const std::optional<QString>& server) {
  QUrl url(server.value_or(defaultServer()), QUrl::StrictMode);
  if (!url.isValid() || url.isRelative()) return std::nullopt;
  QString path = url.path();
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  url.setPath(path + QStringLiteral("app"));
  return url;
}

QString bundlePathFor(const QString& executableDir) {
  return QDir::cleanPath(executableDir + QStringLiteral("/../.."));
}

QString helperPathFor(const QString& bundlePath) { return bundlePath + QStringLiteral("/Contents/Helpers/quillpost"); }

std::optional<QString> bundleShortVersion(const QString& bundlePath) {
  QFile f(bundlePath + QStringLiteral("/Contents/Info.plist"));
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  QXmlStreamReader xml(&f);
  // The top-level dict alternates <key> and value elements.
  int depth = 0;
  bool nextIsVersion = false;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      ++depth;
      if (depth != 3) continue;  // plist > dict > entries
      if (xml.name() == QLatin1String("key")) {
        nextIsVersion = xml.readElementText() == QLatin1String("CFBundleShortVersionString");
        --depth;
      } else if (nextIsVersion) {
        if (xml.name() != QLatin1String("string")) return std::nullopt;
        return xml.readElementText();
      }
    } else if (xml.isEndElement()) {
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace quillpost
