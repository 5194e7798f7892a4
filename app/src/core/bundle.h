#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace quillpost {

// The service's public endpoint: the tool's default server.
QString defaultServer();

// Whether a server address names this machine: a web address whose host is
// localhost, 127.0.0.1, ::1 or a name under .localhost.
bool isLocal(const std::optional<QString>& server);

// The dashboard: the server (or the default one) with the path "app" appended.
std::optional<QUrl> dashboardURL(const std::optional<QString>& server);

// The application bundle that holds this executable
// (…/Quillpost.app/Contents/MacOS/Quillpost gives …/Quillpost.app).
QString bundlePathFor(const QString& executableDir);
// The tool inside the bundle.
QString helperPathFor(const QString& bundlePath);
// "CFBundleShortVersionString" of the bundle's Info.plist, if it has one.
std::optional<QString> bundleShortVersion(const QString& bundlePath);

}  // namespace quillpost
