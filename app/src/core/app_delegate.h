#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>

#include "app_model.h"
#include "move_to_applications.h"
#include "pairing.h"
#include "prompter.h"
#include "single_instance.h"

namespace quillpost {

// The application's launch, opened links and termination.
class AppDelegate : public QObject {
  Q_OBJECT
 public:
  struct Options {
    AppModel* model = nullptr;
    std::shared_ptr<Preferences> preferences;
    Prompter* prompter = nullptr;  // none: no alerts, no move offer
    MoveEnvironment move;          // applicationsDir empty: no move offer
    bool singleInstance = true;    // false when QUILLPOST_CONFIG_DIR is set
    QString instanceName = SingleInstance::defaultName();
    std::chrono::milliseconds setupCheckDelay{1500};
    std::function<void()> quit;  // ends the application
  };

  explicit AppDelegate(Options options, QObject* parent = nullptr);

  // Runs the launch steps; false when another instance took over (this one
  // should quit at once). `links` are the addresses this launch was given;
  // those the system opened before this call join them.
  bool applicationDidFinishLaunching(const QStringList& links = {});
  // Accepts or refuses one opened address.
  void handle(const QUrl& url);
  void openURLs(const QList<QUrl>& urls);
  // The application came to the front: check everything again.
  void applicationDidBecomeActive();
  // Stops the relay child; it is not waited for.
  void applicationWillTerminate();

  SingleInstance* singleInstance() { return instance_; }

  // Installed on the application: takes the pairing links the system opens
  // (QFileOpenEvent), the one that starts the application included.
  bool eventFilter(QObject* watched, QEvent* event) override;

  // The question asked before a link pairs with a server that is neither
  // the default one nor the one this Mac already uses.
  static QString strangeServerMessage();
  static QString strangeServerInformative(const QString& server);
  static QStringList strangeServerButtons();

 private:
  // Hands an accepted link to the setup window, asking first when it
  // names an unknown server.
  void offer(const MacPairLink& link);
  [[nodiscard]] bool knownServer(const std::optional<QString>& server) const;

  Options options_;
  // Links that must wait for the first status to learn the saved server.
  QList<MacPairLink> waiting_;
  SingleInstance* instance_ = nullptr;
  // Links opened before the launch steps ran; they join the launch's own.
  QList<QUrl> early_;
  bool launched_ = false;
};

// Whether QUILLPOST_CONFIG_DIR is set at all (then any number of instances may run).
bool singleInstanceSkipped();

}  // namespace quillpost
