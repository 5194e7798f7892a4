#include "app_delegate.h"

#include "bundle.h"
#include "pairing.h"

#include <QPointer>
#include <QTimer>

namespace quillpost {

bool singleInstanceSkipped() { return qEnvironmentVariableIsSet("QUILLPOST_CONFIG_DIR"); }

AppDelegate::AppDelegate(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

bool AppDelegate::applicationDidFinishLaunching(const QStringList& links) {
    if (options_.singleInstance) {
        instance_ = new SingleInstance(options_.instanceName, this);
        if (instance_->handOff(links)) return false;
        instance_->listen();
        connect(instance_, &SingleInstance::activationRequested, this,
                [this](const QStringList& handed) {
                    if (OpenWindowBridge::shared().activate) OpenWindowBridge::shared().activate();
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
        if (!model->setupComplete()) openSetup();
    });

    QList<QUrl> urls;
    for (const QString& link : links) urls << QUrl(link);
    openURLs(urls);
    return true;
}

void AppDelegate::handle(const QUrl& url) {
    std::optional<MacPairLink> link = MacPairLink::from(url);
    if (!link) return;
    if (options_.model->dryRun() && !isLocal(link->server.value_or(defaultServer()))) {
        if (OpenWindowBridge::shared().activate) OpenWindowBridge::shared().activate();
        if (options_.prompter)
            options_.prompter->alert(QStringLiteral("This pairing link wasn't used"),
                                     AppModel::dryRunRefusal());
        return;
    }
    PairingRequest::shared().setPending(*link);
    openSetup();
}

void AppDelegate::openURLs(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) handle(url);
}

void AppDelegate::applicationDidBecomeActive() { options_.model->refresh(); }

void AppDelegate::applicationWillTerminate() { options_.model->runner().stop(); }

}  // namespace quillpost
