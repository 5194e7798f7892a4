#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "relay_error.h"
#include "relay_records.h"

namespace quillpost {

// Output and termination status of one finished tool command.
struct ToolOutput {
  QByteArray output;
  int status = 0;
};

// Turns one command's output and exit status into a record or a RelayError.
// `decode` gives none when the output is not the record.
template <class T, class Decode>
RelayResult<T> decodeToolOutput(const ToolOutput& out, bool allowFailure, Decode decode);

// Runs the tool's one-shot commands as child processes and decodes their JSON.
// Every operation returns at once; `done` is called later on the thread of
// `context` (the main thread), exactly once, unless `context` is gone by then.
// Running children are owned by `context` and end with it.
class RelayCLI {
 public:
  explicit RelayCLI(QString helper);

  [[nodiscard]] const QString& helper() const { return helper_; }

  template <class T>
  using Done = std::function<void(RelayResult<T>)>;

  void status(QObject* context, Done<RelayStatus> done) const;
  void doctor(QObject* context, Done<DoctorReport> done) const;
  void pair(const QString& code, const QString& server, QObject* context, Done<RelayDevice> done) const;
  void unpair(QObject* context, Done<void> done) const;
  void uninstallLaunchAgent(QObject* context, Done<void> done) const;
  // The tool's own version ("--json", "version").
  void version(QObject* context, Done<QString> done) const;

  // Starts the tool with `arguments` (never through a shell), its standard
  // error on the null device, everything else inherited; reads its output
  // to the end, then reports the exit status. No time limit.
  void execute(const QStringList& arguments, QObject* context, Done<ToolOutput> done) const;

 private:
  QString helper_;
};

bool isExecutableFile(const QString& path);

// Whether the output is the tool's failure object ({"ok":false,...}).
std::optional<RelayFailure> explicitFailure(const QByteArray& output);

template <class T, class Decode>
RelayResult<T> decodeToolOutput(const ToolOutput& out, bool allowFailure, Decode decode) {
  if (out.status == 0 || allowFailure) {
    // A failure object is a failure even where every key of the record
    // is optional and the object would otherwise pass as an empty record.
    if (std::optional<RelayFailure> f = explicitFailure(out.output))
      return std::unexpected(RelayError::failed(f->code, f->message));
    if (auto record = decode(out.output)) {
      if constexpr (std::is_void_v<T>)
        return {};
      else
        return std::move(*record);
    }
    if (std::optional<RelayFailure> f = decodeRelayFailure(out.output))
      return std::unexpected(RelayError::failed(f->code, f->message));
    return std::unexpected(RelayError::unreadable(out.output));
  }
  if (std::optional<RelayFailure> f = decodeRelayFailure(out.output))
    return std::unexpected(RelayError::failed(f->code, f->message));
  return std::unexpected(
      RelayError::failed(std::nullopt, QStringLiteral("The relay stopped with an error (%1).").arg(out.status)));
}

}  // namespace quillpost
