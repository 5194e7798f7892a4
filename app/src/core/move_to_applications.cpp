#include "move_to_applications.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <filesystem>
#include <system_error>

namespace quillpost {

namespace MoveToApplications {

namespace {
QString withSlash(const QString& dir) { return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/'); }

std::filesystem::path nativePath(const QString& path) {
  return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// A symbolic link is copied as the text it holds, never resolved: a
// framework's relative links must keep pointing inside the copy, not back
// into the bundle that goes to the Trash.
bool copyLink(const QString& from, const QString& to) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink(nativePath(from), error);
  if (error) return false;
  std::filesystem::create_symlink(target, nativePath(to), error);
  return !error;
}
}  // namespace

bool isInApplications(const QString& bundlePath, const QString& homePath, const QString& applicationsDir) {
  QString path = QDir::cleanPath(bundlePath);
  return path.startsWith(withSlash(QDir::cleanPath(applicationsDir))) ||
         path.startsWith(withSlash(QDir::cleanPath(homePath)) + QStringLiteral("Applications/"));
}

QString destinationFor(const QString& bundlePath, const QString& applicationsDir) {
  return QDir::cleanPath(applicationsDir) + QLatin1Char('/') + QFileInfo(QDir::cleanPath(bundlePath)).fileName();
}

bool copyTree(const QString& from, const QString& to) {
  QFileInfo source(from);
  if (source.isSymLink()) return copyLink(from, to);
  if (source.isFile()) {
    if (!QFile::copy(from, to)) return false;
    return QFile::setPermissions(to, source.permissions());
  }
  if (!source.isDir() || !QDir().mkpath(to)) return false;
  QDir dir(from);
  const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries)
    if (!copyTree(entry.filePath(), to + QLatin1Char('/') + entry.fileName())) return false;
  return QFile::setPermissions(to, source.permissions());
}

bool moveBundle(const QString& bundlePath, const QString& destination,
                const std::function<bool(const QString&)>& trash) {
  QFileInfo existing(destination);
  if ((existing.exists() || existing.isSymLink()) && !(trash && trash(destination))) return false;
  if (QFileInfo::exists(destination)) return false;  // still there: never overwrite it
  if (copyTree(bundlePath, destination)) return true;
  QDir(destination).removeRecursively();  // no half copy left behind
  return false;
}

Outcome offerIfNeeded(const MoveEnvironment& env, Preferences& prefs, Prompter* prompter,
                      const std::function<void()>& quit) {
  if (env.applicationsDir.isEmpty() || isInApplications(env.bundlePath, env.homePath, env.applicationsDir))
    return Outcome::notNeeded;
  if (!prompter || prefs.boolValue(kMovedToApplicationsAskedKey)) return Outcome::notNeeded;
  // Asked once, whatever the answer.
  prefs.setBool(kMovedToApplicationsAskedKey, true);
  int answer = prompter->ask(QString::fromUtf8(kOfferMessage), QString::fromUtf8(kOfferInformative),
                             {QString::fromUtf8(kMoveButton), QString::fromUtf8(kNotNowButton)});
  if (answer != 0) return Outcome::declined;
  QString destination = destinationFor(env.bundlePath, env.applicationsDir);
  if (!moveBundle(env.bundlePath, destination, env.trash)) {
    prompter->alert(QString::fromUtf8(kFailedMessage), QString::fromUtf8(kFailedInformative));
    return Outcome::failed;
  }
  if (env.relaunch) env.relaunch(destination);
  QString old = env.bundlePath;
  auto trash = env.trash;
  QTimer::singleShot(0, [old, trash, quit] {
    if (trash) trash(old);
    if (quit) quit();
  });
  return Outcome::moved;
}

}  // namespace MoveToApplications

std::optional<QString> applicationsFolder() {
#ifdef __APPLE__
  return QStringLiteral("/Applications");
#else
  QString root = qEnvironmentVariable("QUILLPOST_SYSTEM_ROOT");
  if (root.isEmpty()) return std::nullopt;
  return root + QStringLiteral("/Applications");
#endif
}

}  // namespace quillpost
