/*
 * Runs each tool command as its own child process and hands the caller a decoded record or a
 * RelayError. The named operations pass their arguments to execute(), which checks the helper,
 * starts a QProcess and collects its standard output and exit code. The answer then goes through
 * decodeToolOutput with the decoder for that record, except for the uninstall. Launch errors skip
 * the decoding and reach the caller as they are.
 */
#include "relay_cli.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <memory>

#include "json_read.h"

namespace quillpost {

// A directory can carry the execute bit too, so that bit alone would not be enough.
bool isExecutableFile(const QString& path) {
  QFileInfo info(path);
  return !path.isEmpty() && info.isFile() && info.isExecutable();
}

// Needs a boolean "ok" that is false: {"ok":false,"error":{"message":"x"}} gives a failure. An
// absent or non-boolean "ok" gives none, and so does a false one without a readable error message.
std::optional<RelayFailure> explicitFailure(const QByteArray& output) {
  std::optional<QJsonValue> v = parseJsonLenient(output);
  if (!v || !v->isObject()) return std::nullopt;
  QJsonValue ok = v->toObject().value(QLatin1String("ok"));
  if (!ok.isBool() || ok.toBool()) return std::nullopt;
  return decodeRelayFailure(output);
}

RelayCLI::RelayCLI(QString helper) : helper_(std::move(helper)) {}

void RelayCLI::execute(const QStringList& arguments, QObject* context, Done<ToolOutput> done) const {
  if (!isExecutableFile(helper_)) {
    // Reported on the next turn of the event loop, like every other answer.
    QMetaObject::invokeMethod(
        context, [done] { done(std::unexpected(RelayError::missingHelper())); }, Qt::QueuedConnection);
    return;
  }
  // The process is not the context's child. A child is destroyed, and
  // waited for, while its parent is half destroyed, and its last answer
  // would reach that half-destroyed receiver. The context's end stops the
  // process instead, and the process deletes itself once it has ended.
  auto* process = new QProcess();
  // Once the context is destroyed, its connections below are gone too, so the end of the killed
  // process calls no `done`.
  QObject::connect(context, &QObject::destroyed, process, [process] { process->kill(); });
  QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
  // A process that fails to start emits no finished(), so the deletion above would not happen for
  // it.
  QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) process->deleteLater();
  });
  process->setProgram(helper_);
  process->setArguments(arguments);
  process->setStandardErrorFile(QProcess::nullDevice());
  process->setProcessChannelMode(QProcess::SeparateChannels);
  // QProcess reads the whole output before it reports the end, so the
  // status arrives after the last byte.
  auto answered = std::make_shared<bool>(false);
  // This handler and the next share `answered`, so `done` runs at most once.
  QObject::connect(process, &QProcess::finished, context,
                   [process, done, answered](int exitCode, QProcess::ExitStatus) {
                     if (*answered) return;
                     *answered = true;
                     ToolOutput out{process->readAllStandardOutput(), exitCode};
                     process->deleteLater();
                     done(std::move(out));
                   });
  QObject::connect(process, &QProcess::errorOccurred, context, [process, done, answered](QProcess::ProcessError error) {
    // A crash also arrives here, but finished() follows it and gives the answer.
    if (error != QProcess::FailedToStart || *answered) return;
    *answered = true;
    QString why = process->errorString();
    process->deleteLater();
    done(std::unexpected(RelayError::startFailed(why)));
  });
  process->start(QIODevice::ReadOnly);
}

void RelayCLI::status(QObject* context, Done<RelayStatus> done) const {
  execute({"relay", "status", "--json"}, context, [done](RelayResult<ToolOutput> r) {
    if (!r) return done(std::unexpected(r.error()));
    done(decodeToolOutput<RelayStatus>(*r, false, decodeRelayStatus));
  });
}

void RelayCLI::version(QObject* context, Done<QString> done) const {
  execute({"--json", "version"}, context, [done](RelayResult<ToolOutput> r) {
    if (!r) return done(std::unexpected(r.error()));
    done(decodeToolOutput<QString>(*r, false, decodeToolVersion));
  });
}

void RelayCLI::doctor(QObject* context, Done<DoctorReport> done) const {
  execute({"relay", "doctor", "--json"}, context, [done](RelayResult<ToolOutput> r) {
    if (!r) return done(std::unexpected(r.error()));
    // With `true` the report is decoded whatever the exit status: a run that ends with status 1
    // but lists its checks still yields them. With `false` it would become a RelayError.
    done(decodeToolOutput<DoctorReport>(*r, true, decodeDoctorReport));
  });
}

void RelayCLI::pair(const QString& code, const QString& server, QObject* context, Done<RelayDevice> done) const {
  execute({"relay", "pair", code, "--server", server, "--json"}, context, [done](RelayResult<ToolOutput> r) {
    if (!r) return done(std::unexpected(r.error()));
    done(decodeToolOutput<RelayDevice>(*r, false, decodePairResult));
  });
}

void RelayCLI::unpair(QObject* context, Done<void> done) const {
  execute({"relay", "unpair", "--json"}, context, [done](RelayResult<ToolOutput> r) {
    if (!r) return done(std::unexpected(r.error()));
    // For void, decodeToolOutput only asks whether the decoder gave a value. A plain false must
    // therefore become an empty optional, since an optional holding false would pass as success.
    done(decodeToolOutput<void>(*r, false, [](const QByteArray& b) {
      return decodeUnpairResult(b) ? std::optional<bool>(true) : std::nullopt;
    }));
  });
}

void RelayCLI::uninstallLaunchAgent(QObject* context, Done<void> done) const {
  execute({"relay", "uninstall"}, context, [done](RelayResult<ToolOutput> r) {
    if (!r) return done(std::unexpected(r.error()));
    // This command is run without --json, so the exit status alone decides and the output is
    // ignored.
    if (r->status == 0) return done({});
    done(std::unexpected(
        RelayError::failed(std::nullopt, QStringLiteral("Couldn't remove the command-line relay. Run quillpost "
                                                        "relay uninstall in Terminal."))));
  });
}

}  // namespace quillpost
