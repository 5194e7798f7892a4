#include "app_delegate.h"

#include <QFileOpenEvent>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <utility>

#include "bundle.h"
#include "pairing.h"

namespace quillpost {

bool singleInstanceSkipped() { return qEnvironmentVariableIsSet("QUILLPOST_CONFIG_DIR"); }

AppDelegate::AppDelegate(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {}

bool AppDelegate::applicationDidFinishLaunching(const QStringList& launchLinks) {
  QStringList links = launchLinks;
  for (const QUrl& url : std::exchange(early_, {})) links << url.toString(QUrl::FullyEncoded);
  launched_ = true;
  if (options_.singleInstance) {
    instance_ = new SingleInstance(options_.instanceName, this);
    if (instance_->handOff(links)) return false;
    instance_->listen();
    connect(instance_, &SingleInstance::activationRequested, this, [this](const QStringList& handed) {
      options_.model->windowBridge().bringForward();
      QList<QUrl> urls;
      for (const QString& link : handed) urls << QUrl(link);
      openURLs(urls);
    });
  }

  if (options_.preferences) {
    MoveEnvironment move = options_.move;
    QPointer<AppDelegate> self(this);
    auto quit = [self] {
      if (!self) return;
      self->applicationWillTerminate();
      if (self->options_.quit) self->options_.quit();
    };
    // The new copy must find the name free, or it would hand over to us.
    auto relaunch = move.relaunch;
    move.relaunch = [self, relaunch](const QString& destination) {
      if (self && self->instance_) self->instance_->release();
      if (relaunch) relaunch(destination);
    };
    MoveToApplications::offerIfNeeded(move, *options_.preferences, options_.prompter, quit);
  }

  AppModel* model = options_.model;
  model->start();

  QTimer::singleShot(options_.setupCheckDelay, model, [model] {
    if (!model->setupComplete()) openSetup(model->windowBridge());
  });

  // The launch's links are handled once the event loop runs and the views
  // are up: a modal refusal shown now would let the setup check above pass
  // before anything can open the setup window.
  QList<QUrl> urls;
  for (const QString& link : links) urls << QUrl(link);
  if (!urls.isEmpty()) QTimer::singleShot(0, this, [this, urls] { openURLs(urls); });
  return true;
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::FileOpen) return QObject::eventFilter(watched, event);
  const QUrl url = static_cast<QFileOpenEvent*>(event)->url();
  if (url.scheme().toLower() != QLatin1String("quillpost-mac")) return QObject::eventFilter(watched, event);
  if (!launched_) {
    early_ << url;
    return true;
  }
  // As with the launch's links: handled from the event loop, never inside
  // the event that brought it.
  QTimer::singleShot(0, this, [this, url] { openURLs({url}); });
  return true;
}

void AppDelegate::handle(const QUrl& url) {
  std::optional<MacPairLink> link = MacPairLink::from(url);
  if (!link) return;
  if (options_.model->dryRun() && !isLocal(link->server.value_or(defaultServer()))) {
    options_.model->windowBridge().bringForward();
    if (options_.prompter)
      options_.prompter->alert(QStringLiteral("This pairing link wasn't used"), AppModel::dryRunRefusal());
    return;
  }
  offer(*link);
}

QString AppDelegate::strangeServerMessage() { return QStringLiteral("Pair with this server?"); }

QString AppDelegate::strangeServerInformative(const QString& server) {
  return QStringLiteral(
             "This link pairs this Mac with %1, which is not the server Quillpost uses. A "
             "server this Mac is paired with sends texts from your iPhone's number and reads "
             "every text you receive, login codes included. Pair only if you set up this "
             "server yourself or trust whoever runs it.")
      .arg(serverForDisplay(server));
}

QStringList AppDelegate::strangeServerButtons() {
  return {QStringLiteral("Pair with this server"), QStringLiteral("Cancel")};
}

bool AppDelegate::knownServer(const std::optional<QString>& server) const {
  // A link without a server pairs with the one the setup window shows.
  if (!server || server->trimmed().isEmpty()) return true;
  if (sameServer(*server, defaultServer())) return true;
  const std::optional<QString>& saved = options_.model->status().server;
  return saved && sameServer(*server, *saved);
}

void AppDelegate::offer(const MacPairLink& link) {
  AppModel* model = options_.model;
  if (!knownServer(link.server)) {
    if (!model->loaded()) {
      // The saved server is known once the first status has been read.
      waiting_ << link;
      if (waiting_.size() == 1) {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(model, &AppModel::loadedChanged, this, [this, connection] {
          disconnect(*connection);
          const QList<MacPairLink> links = std::exchange(waiting_, {});
          for (const MacPairLink& waiting : links) offer(waiting);
        });
      }
      return;
    }
    options_.model->windowBridge().bringForward();
    const int cancel = 1;
    const int answer = options_.prompter ? options_.prompter->askWithDefault(strangeServerMessage(),
                                                                             strangeServerInformative(*link.server),
                                                                             strangeServerButtons(), cancel)
                                         : cancel;
    if (answer != 0) return;
  }
  options_.model->pairingRequest().setPending(link);
  openSetup(options_.model->windowBridge());
}

void AppDelegate::openURLs(const QList<QUrl>& urls) {
  for (const QUrl& url : urls) handle(url);
}

void AppDelegate::applicationDidBecomeActive() { options_.model->refresh(); }

void AppDelegate::applicationWillTerminate() { options_.model->runner().stop(); }

}  // namespace quillpost
