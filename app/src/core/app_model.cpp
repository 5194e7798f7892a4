#include "app_model.h"

#include <QDir>
#include <QPointer>
#include <QStringList>

#include "bundle.h"
#include "off_main_thread.h"
#include "pairing.h"

namespace quillpost {

namespace {

constexpr int kFeedSize = 12;
constexpr int kMessagesWaitPasses = 25;
constexpr int kExitNotSetUp = 78;

template <class T>
bool differs(const T& a, const T& b) {
  return !(a == b);
}

}  // namespace

bool dryRunFromEnvironment() { return qgetenv("QUILLPOST_RELAY_DRY_RUN") == QByteArrayLiteral("1"); }

AppModel::AppModel(AppModelOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      cli_(options_.helper),
      runner_(new RelayRunner(options_.helper, options_.dryRun, this)) {
  userPaused_ = options_.preferences && options_.preferences->boolValue(kPausedKey);
  if (options_.loginItem) loginItemState_ = options_.loginItem->state();
  runner_->setDelayUnit(options_.restartDelayUnit);

  QPointer<AppModel> self(this);
  runner_->onEvent = [self](const RelayEvent& e) {
    if (self) self->handle(e);
  };
  runner_->onExit = [self](int status) {
    if (!self || status == 0) return;
    if (status == kExitNotSetUp) {
      self->refresh();
      return;
    }
    if (!self->relayError_)
      self->setRelayError(QStringLiteral("The relay stopped (exit %1). Quillpost restarts it.").arg(status));
  };

  // The child's exit changes the phase at once, even when no property does.
  connect(runner_, &RelayRunner::childStateChanged, this, &AppModel::notePhase);
  announcedPhase_ = phase();

  pollTimer_.setSingleShot(true);
  connect(&pollTimer_, &QTimer::timeout, this, [this] {
    emit statusPollStarted();
    refreshStatus([this] { schedulePoll(); });
  });

  updateCheckTimer_.setSingleShot(true);
  connect(&updateCheckTimer_, &QTimer::timeout, this, &AppModel::considerUpdateCheck);
  updateCheckLimitTimer_.setSingleShot(true);
  connect(&updateCheckLimitTimer_, &QTimer::timeout, this, [this] {
    if (!checkingUpdate_) return;
    endUpdateCheck();
    applyRunState();
  });
}

AppModel::~AppModel() = default;

QString AppModel::dryRunRefusal() {
  return QStringLiteral(
      "This copy of Quillpost is a dry run for testing: it reports texts as sent without "
      "sending them, so it only works with a local server (localhost). Use the normal "
      "Quillpost app for your dashboard.");
}

QString AppModel::launchAgentPath() {
  return QDir::homePath() + QStringLiteral("/Library/LaunchAgents/app.quillpost.relay.plist");
}

bool AppModel::isLocal(const std::optional<QString>& server) { return quillpost::isLocal(server); }

// --- properties ---

#define QP_SETTER(Name, Type, field, signal) \
  void AppModel::Name(const Type& v) {       \
    if (!differs(field, v)) return;          \
    field = v;                               \
    emit signal();                           \
    announce();                              \
  }

QP_SETTER(setStatus, RelayStatus, status_, statusChanged)
QP_SETTER(setDoctor, DoctorReport, doctor_, doctorChanged)
QP_SETTER(setDoctorError, std::optional<QString>, doctorError_, doctorErrorChanged)
QP_SETTER(setEvents, QList<RelayEvent>, events_, eventsChanged)
QP_SETTER(setToday, RelayToday, today_, todayChanged)
QP_SETTER(setLastSyncAt, std::optional<QDateTime>, lastSyncAt_, lastSyncAtChanged)
QP_SETTER(setBatch, std::optional<Batch>, batch_, batchChanged)
QP_SETTER(setRelayError, std::optional<QString>, relayError_, relayErrorChanged)
#undef QP_SETTER

#define QP_VALUE_SETTER(Name, Type, field, signal) \
  void AppModel::Name(Type v) {                    \
    if (field == v) return;                        \
    field = v;                                     \
    emit signal();                                 \
    announce();                                    \
  }

QP_VALUE_SETTER(setIsChecking, bool, isChecking_, isCheckingChanged)
QP_VALUE_SETTER(setLoginItemState, LoginItemState, loginItemState_, loginItemStateChanged)
QP_VALUE_SETTER(setLoaded, bool, loaded_, loadedChanged)
QP_VALUE_SETTER(setMessagesPermission, MessagesPermission, messagesPermission_, messagesPermissionChanged)
QP_VALUE_SETTER(setAskingMessages, bool, askingMessages_, askingMessagesChanged)
QP_VALUE_SETTER(setUserPaused, bool, userPaused_, userPausedChanged)
#undef QP_VALUE_SETTER

void AppModel::announce() {
  const RelayPhase now = phase();
  if (!(now == announcedPhase_)) {
    announcedPhase_ = now;
    emit phaseChanged();
  }
  emit changed();
}

void AppModel::notePhase() {
  if (phase() == announcedPhase_) return;
  announce();
}

// --- derived ---

RelayPhase AppModel::phase() const {
  using A = RelayPhase::Attention;
  if (!loaded_) return RelayPhase::starting();
  if (!status_.paired) return RelayPhase::attentionFor(A::notPaired);
  if (status_.updateRequired) return RelayPhase::attentionFor(A::updateRequired);
  std::optional<DoctorCheck> chatdb = doctor_.check(QStringLiteral("chatdb"));
  if (chatdb && chatdb->status == DoctorCheck::Status::fail) return RelayPhase::attentionFor(A::fullDiskAccess);
  std::optional<DoctorCheck> automation = doctor_.check(QStringLiteral("automation"));
  if (messagesPermission_ == MessagesPermission::denied ||
      (automation && automation->status == DoctorCheck::Status::fail))
    return RelayPhase::attentionFor(A::automation);
  if (userPaused_) return RelayPhase::paused(false);
  if (!status_.sendingEnabled) return RelayPhase::paused(true);
  if (relayError_ && !runner_->childRunning()) return RelayPhase::attentionFor(A::relayStopped, *relayError_);
  if (batch_ && batch_->total > 0 && batch_->done < batch_->total)
    return RelayPhase::sending(batch_->done, batch_->total);
  return RelayPhase::idle(lastSyncAt_);
}

bool AppModel::setupComplete() const {
  if (!status_.paired) return false;
  std::optional<DoctorCheck> chatdb = doctor_.check(QStringLiteral("chatdb"));
  if (chatdb && chatdb->status == DoctorCheck::Status::fail) return false;
  return messagesPermission_ != MessagesPermission::denied && messagesPermission_ != MessagesPermission::notConfirmed;
}

QString AppModel::diagnostics() const {
  QStringList lines;
  // Some systems name themselves in their version text ("macOS Sonoma
  // (14.4)"); the line names the system once.
  QString os = options_.osVersion.trimmed();
  for (const QString& name : {QStringLiteral("macOS "), QStringLiteral("Mac OS X ")})
    if (os.startsWith(name, Qt::CaseInsensitive)) os = os.mid(name.size()).trimmed();
  lines
      << QStringLiteral("Quillpost for Mac %1, macOS %2").arg(options_.shortVersion.value_or(QStringLiteral("?")), os);
  lines << QStringLiteral("App: ") + options_.bundlePath;
  lines << QStringLiteral("Messages permission: ") + permissionName(messagesPermission_);
  for (const DoctorCheck& c : doctor_.checks) {
    QString line = QStringLiteral("[%1] %2: %3").arg(statusWord(c.status), c.id, c.detail);
    if (c.fix) line += QStringLiteral(" | fix: ") + *c.fix;
    lines << line;
  }
  return lines.join(QLatin1Char('\n'));
}

std::optional<QUrl> AppModel::dashboardURL() const { return quillpost::dashboardURL(status_.server); }

// --- operations ---

void AppModel::start() {
  refresh([this] {
    setLoaded(true);
    applyRunState();
    considerUpdateCheck();
    if (setupComplete() && !(options_.preferences && options_.preferences->boolValue(kLoginItemDecidedKey)))
      setLoginItem(true);
  });
  pollTimer_.stop();
  schedulePoll();
}

void AppModel::schedulePoll() { pollTimer_.start(options_.pollInterval); }

void AppModel::refresh(Done done) {
  setIsChecking(true);
  refreshStatus([this, done] {
    checkMessagesPermission([this, done] {
      cli_.doctor(this, [this, done](RelayResult<DoctorReport> r) {
        if (r) setDoctor(*r);
        setDoctorError(r ? std::nullopt : std::optional<QString>(r.error().description()));
        setIsChecking(false);
        if (done) done();
      });
    });
  });
}

void AppModel::refreshStatus(Done done) {
  cli_.status(this, [this, done](RelayResult<RelayStatus> r) {
    if (r) {
      setStatus(*r);
      setToday(r->today);
      if (r->lastSyncAt && (!lastSyncAt_ || *r->lastSyncAt > *lastSyncAt_)) setLastSyncAt(r->lastSyncAt);
    }
    if (done) done();
  });
}

void AppModel::checkMessagesPermission(Done done) {
  std::shared_ptr<MessagesSystem> messages = options_.messages;
  // Without Messages nothing can be asked; a definite answer survives.
  auto notRunning = [this] {
    if (messagesPermission_ == MessagesPermission::notConfirmed) setMessagesPermission(MessagesPermission::unknown);
  };
  if (!messages) {
    notRunning();
    if (done) QTimer::singleShot(0, this, done);
    return;
  }
  // Both questions start processes or wait on the system: never on this thread.
  runOffMainThread<std::optional<MessagesPermission>>(
      this,
      [messages]() -> std::optional<MessagesPermission> {
        if (!messages->isRunning()) return std::nullopt;
        return messages->determine(false);
      },
      [this, done, notRunning](std::optional<MessagesPermission> p) {
        // Asked without a prompt, macOS may answer a refusal as "would
        // need consent": that never undoes a refusal already known.
        const bool hidesRefusal =
            p == MessagesPermission::notConfirmed && messagesPermission_ == MessagesPermission::denied;
        if (p && !hidesRefusal)
          setMessagesPermission(*p);
        else if (!p)
          notRunning();
        if (done) done();
      });
}

void AppModel::requestMessagesAutomation(Done done) {
  setAskingMessages(true);
  std::shared_ptr<MessagesSystem> messages = options_.messages;
  QPointer<AppModel> self(this);

  auto ask = [self, messages, done] {
    if (!self) return;
    self->windowBridge_.bringForward();
    auto finish = [self, done] {
      if (!self) return;
      self->refresh([self, done] {
        self->setAskingMessages(false);
        if (done) done();
      });
    };
    if (!messages) return finish();
    runOffMainThread<MessagesPermission>(
        self, [messages] { return messages->ask(); },
        [self, finish](MessagesPermission p) {
          self->setMessagesPermission(p);
          finish();
        });
  };

  if (!messages) return ask();

  // Messages starts hidden; wait up to 25 short passes for it to come up.
  // Each pass asks off this thread; passes in which it runs go by at once.
  auto waitPass = std::make_shared<std::function<void(int)>>();
  *waitPass = [self, messages, ask, waitPass](int first) {
    if (!self) return;
    runOffMainThread<int>(
        self,
        [messages, first] {
          int pass = first;
          while (pass < kMessagesWaitPasses && messages->isRunning()) ++pass;
          return pass;
        },
        [self, ask, waitPass](int pass) {
          if (pass >= kMessagesWaitPasses) {
            // Breaking the self-reference destroys this closure: keep
            // what is still needed in locals first.
            auto keep = waitPass;
            auto go = ask;
            *keep = nullptr;
            return go();
          }
          QTimer::singleShot(self->options_.messagesWaitStep, self, [waitPass, pass] {
            if (*waitPass) (*waitPass)(pass + 1);
          });
        });
  };

  struct Start {
    bool running = false;
    std::optional<QString> location;
  };
  runOffMainThread<Start>(
      this,
      [messages] {
        Start s;
        s.running = messages->isRunning();
        if (!s.running) s.location = messages->locate();
        return s;
      },
      [self, messages, ask, waitPass](Start s) {
        if (!self) return;
        if (s.running || !s.location) {
          *waitPass = nullptr;
          return ask();
        }
        runOffMainThread<bool>(
            self,
            [messages, location = *s.location] {
              messages->openHidden(location);
              return true;
            },
            [waitPass](bool) {
              if (*waitPass) (*waitPass)(0);
            });
      });
}

void AppModel::setPaused(bool paused) {
  setUserPaused(paused);
  if (options_.preferences) options_.preferences->setBool(kPausedKey, paused);
  if (paused) setBatch(std::nullopt);
  applyRunState();
  push(
      RelayEvent::make(paused ? RelayEvent::Kind::paused : RelayEvent::Kind::resumed, QDateTime::currentDateTimeUtc()));
}

void AppModel::applyRunState() {
  if (options_.dryRun && status_.paired && !isLocal(status_.server)) {
    runner_->stop();
    setRelayError(dryRunRefusal());
    return;
  }
  if (status_.paired && !userPaused_ && !status_.updateRequired) {
    endUpdateCheck();
    setRelayError(std::nullopt);
    runner_->start();
    return;
  }
  endUpdateCheck();
  runner_->stop();
}

void AppModel::considerUpdateCheck() {
  if (!options_.preferences) return;
  QPointer<AppModel> self(this);
  cli_.version(this, [self](RelayResult<QString> tool) {
    if (!self) return;
    Preferences& prefs = *self->options_.preferences;
    const QString versions = self->options_.shortVersion.value_or(QStringLiteral("?")) + QLatin1Char('/') +
                             (tool ? *tool : QStringLiteral("?"));
    const bool changed = prefs.stringValue(kVersionsSeenKey) != versions;
    if (changed) prefs.setString(kVersionsSeenKey, versions);

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime last = QDateTime::fromString(prefs.stringValue(kUpdateCheckedAtKey), Qt::ISODateWithMs);
    const auto every = self->options_.updateCheckEvery;
    const bool due = !last.isValid() || last > now || last.msecsTo(now) >= static_cast<qint64>(every.count());
    const RelayStatus& status = self->status_;
    const bool blocked = !status.paired || !status.updateRequired || self->userPaused_ ||
                         (self->options_.dryRun && !isLocal(status.server));
    if (!blocked && (changed || due)) {
      self->startUpdateCheck();
      self->updateCheckTimer_.start(every);
      return;
    }
    // The next daily check counts from the last one.
    qint64 wait = static_cast<qint64>(every.count());
    if (last.isValid() && last <= now) wait = std::max<qint64>(0, wait - last.msecsTo(now));
    self->updateCheckTimer_.start(std::chrono::milliseconds(wait));
  });
}

void AppModel::startUpdateCheck() {
  if (options_.preferences)
    options_.preferences->setString(kUpdateCheckedAtKey, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
  checkingUpdate_ = true;
  updateCheckLimitTimer_.start(options_.updateCheckLimit);
  runner_->start();
}

void AppModel::endUpdateCheck() {
  checkingUpdate_ = false;
  updateCheckLimitTimer_.stop();
}

void AppModel::pair(const QString& code, const QString& server, std::function<void(RelayResult<RelayDevice>)> done) {
  if (options_.dryRun && !isLocal(server)) {
    RelayError refusal = RelayError::failed(QStringLiteral("dry_run"), dryRunRefusal());
    QTimer::singleShot(0, this, [done, refusal] { done(std::unexpected(refusal)); });
    return;
  }
  cli_.pair(code, server, this, [this, done](RelayResult<RelayDevice> r) {
    if (!r) return done(r);
    RelayDevice device = *r;
    refresh([this, done, device] {
      applyRunState();
      done(device);
    });
  });
}

void AppModel::unpair(std::function<void(RelayResult<void>)> done) {
  runner_->stop();
  cli_.unpair(this, [this, done](RelayResult<void> r) {
    if (!r) return done(r);
    setBatch(std::nullopt);
    refresh([this, done] {
      applyRunState();
      done({});
    });
  });
}

void AppModel::setLoginItem(bool enabled) {
  if (options_.preferences) options_.preferences->setBool(kLoginItemDecidedKey, true);
  if (!options_.loginItem) return;
  std::optional<QString> error = enabled ? options_.loginItem->registerItem() : options_.loginItem->unregisterItem();
  if (error && !relayError_) setRelayError(*error);
  refreshLoginItem();
}

void AppModel::refreshLoginItem() {
  if (options_.loginItem) setLoginItemState(options_.loginItem->state());
}

void AppModel::openLoginItemSettings() {
  if (options_.loginItem) options_.loginItem->openSystemSettings();
}

// --- events ---

void AppModel::handle(const RelayEvent& event) {
  using K = RelayEvent::Kind;
  switch (event.kind) {
    case K::started:
      setRelayError(std::nullopt);
      break;
    case K::synced: {
      if (checkingUpdate_) {
        // The server has answered; an update it still requires
        // follows as its own event. The relay's record says which.
        refreshStatus([this] {
          if (checkingUpdate_) applyRunState();
        });
      }
      setLastSyncAt(event.at);
      setRelayError(std::nullopt);
      qint64 jobs = event.jobs.value_or(0);
      if (jobs > 0) {
        if (batch_ && batch_->done < batch_->total)
          setBatch(Batch{batch_->done, batch_->total + jobs});
        else
          setBatch(Batch{0, jobs});
      } else if (!events_.isEmpty() && events_.front().kind == K::synced) {
        return;  // quiet syncs take one line in the feed
      }
      break;
    }
    case K::sent: {
      RelayToday t = today_;
      ++t.sent;
      setToday(t);
      advanceBatch();
      break;
    }
    case K::failed: {
      RelayToday t = today_;
      ++t.failed;
      setToday(t);
      advanceBatch();
      break;
    }
    case K::received: {
      RelayToday t = today_;
      ++t.received;
      setToday(t);
      break;
    }
    case K::paused:
    case K::resumed:
    case K::unknown:
      break;
    case K::updateRequired: {
      RelayStatus s = status_;
      s.updateRequired = true;
      if (event.updateUrl) s.updateUrl = event.updateUrl;
      setStatus(s);
      applyRunState();
      break;
    }
    case K::unpaired: {
      RelayStatus s = status_;
      s.paired = false;
      setStatus(s);
      runner_->stop();
      refresh();
      break;
    }
    case K::error:
      setRelayError(event.message);
      break;
  }
  push(event);
}

void AppModel::push(const RelayEvent& event) {
  QList<RelayEvent> list = events_;
  // A run of identical lines (a server that stays down) takes one row that
  // carries the newest time and how many it stands for.
  if (!list.isEmpty() && sameFeedLine(list.front(), event)) {
    RelayEvent folded = event;
    folded.repeats = list.front().repeats + 1;
    list.front() = folded;
  } else {
    list.prepend(event);
  }
  while (list.size() > kFeedSize) list.removeLast();
  setEvents(list);
}

void AppModel::advanceBatch() {
  if (!batch_) return;
  Batch b{batch_->done + 1, batch_->total};
  setBatch(b);
  if (b.done >= b.total) {
    QTimer::singleShot(options_.batchClearDelay, this, [this] {
      if (batch_ && batch_->done >= batch_->total) setBatch(std::nullopt);
    });
  }
}

}  // namespace quillpost
