#include "simulated_messages.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

namespace quillpost {

namespace {

// The system's "application isn't running": also what a question that got no
// answer reports, so it reads as unknown rather than as a decision.
constexpr int kStatusNoProcess = -600;

constexpr const char* kQueryTool = "/macsim/bin/aedetermine";
constexpr const char* kOpenTool = "/usr/bin/open";

}  // namespace

SimulatedMessages::SimulatedMessages(QString systemRoot, std::chrono::milliseconds deadline)
    : root_(std::move(systemRoot)), deadline_(deadline) {}

std::optional<QString> SimulatedMessages::run(const QString& macPath, const QStringList& arguments) const {
  if (root_.isEmpty()) return std::nullopt;
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The stand-ins find their Mac from this; the application's own
  // environment may name none when the root came from elsewhere.
  env.insert(QStringLiteral("QUILLPOST_SYSTEM_ROOT"), root_);
  process.setProcessEnvironment(env);
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start(root_ + macPath, arguments, QIODevice::ReadOnly);
  if (!process.waitForStarted(static_cast<int>(deadline_.count()))) return std::nullopt;
  if (!process.waitForFinished(static_cast<int>(deadline_.count()))) {
    process.kill();
    process.waitForFinished(1000);
    return std::nullopt;
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool SimulatedMessages::isRunning() {
  return run(QString::fromLatin1(kQueryTool), {QStringLiteral("running")}) == QStringLiteral("true");
}

std::optional<QString> SimulatedMessages::locate() {
  if (root_.isEmpty()) return std::nullopt;
  for (const char* rel : {"/System/Applications/Messages.app", "/Applications/Messages.app"}) {
    QString path = root_ + QString::fromLatin1(rel);
    if (QFileInfo(path).isDir()) return path;
  }
  return std::nullopt;
}

void SimulatedMessages::openHidden(const QString&) {
  // Hidden and in the background, as the Mac opens it for the permission
  // question; its output is not needed.
  (void)run(QString::fromLatin1(kOpenTool),
            {QStringLiteral("-g"), QStringLiteral("-j"), QStringLiteral("-b"), QString::fromLatin1(kMessagesBundleID)});
}

int SimulatedMessages::determineStatus(bool ask) {
  std::optional<QString> out =
      run(QString::fromLatin1(kQueryTool), {ask ? QStringLiteral("ask") : QStringLiteral("check")});
  if (!out) return kStatusNoProcess;
  bool ok = false;
  int status = out->toInt(&ok);
  return ok ? status : kStatusNoProcess;
}

}  // namespace quillpost
