#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include "messages_permission.h"

namespace quillpost {

// Messages as the simulated Mac under QUILLPOST_SYSTEM_ROOT presents it. The
// root's own stand-ins answer, so the application and the tool see the same
// Mac: ROOT/macsim/bin/aedetermine says whether Messages runs and what the
// Apple Events permission is ("ask" answers a first prompt and stores the
// answer, as macOS does), and ROOT/usr/bin/open starts Messages. Without a
// root, or when a stand-in cannot answer, there is no Messages: not running,
// and the status maps to unknown.
class SimulatedMessages final : public MessagesSystem {
 public:
  explicit SimulatedMessages(QString systemRoot, std::chrono::milliseconds deadline = std::chrono::seconds(5));
  bool isRunning() override;
  std::optional<QString> locate() override;
  void openHidden(const QString& location) override;
  int determineStatus(bool ask) override;

 private:
  // Standard output of one stand-in run, trimmed; none when it could not
  // start, overran the deadline or failed.
  [[nodiscard]] std::optional<QString> run(const QString& macPath, const QStringList& arguments) const;

  QString root_;
  std::chrono::milliseconds deadline_;
};

}  // namespace quillpost
