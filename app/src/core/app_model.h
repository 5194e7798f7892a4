#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "messages_permission.h"
#include "pairing.h"
#include "platform.h"
#include "relay_cli.h"
#include "relay_event.h"
#include "relay_phase.h"
#include "relay_records.h"
#include "relay_runner.h"

namespace quillpost {

// Progress of the texts being sent now.
struct Batch {
  qint64 done = 0;
  qint64 total = 0;
  bool operator==(const Batch&) const = default;
};

// What the model needs from the world; tests put fakes and short times here.
struct AppModelOptions {
  QString helper;       // the tool inside the bundle
  bool dryRun = false;  // QUILLPOST_RELAY_DRY_RUN is exactly "1"
  QString bundlePath;   // for the diagnostics
  std::optional<QString> shortVersion;
  QString osVersion;
  std::shared_ptr<Preferences> preferences;
  std::shared_ptr<LoginItem> loginItem;
  std::shared_ptr<MessagesSystem> messages;
  std::chrono::milliseconds pollInterval{30000};
  std::chrono::milliseconds batchClearDelay{2000};
  std::chrono::milliseconds messagesWaitStep{200};
  std::chrono::milliseconds restartDelayUnit{1000};
  // While an update is required the relay runs once after the application
  // or its tool changed version, and again after this long, so the server
  // can decide anew; a run that gets no answer ends after `updateCheckLimit`.
  std::chrono::milliseconds updateCheckEvery{std::chrono::hours(24)};
  std::chrono::milliseconds updateCheckLimit{std::chrono::minutes(2)};
};

// Whether QUILLPOST_RELAY_DRY_RUN makes this run the dry-run variant.
bool dryRunFromEnvironment();

// The application's one model: what the relay reported, the user's switches,
// the Messages permission and the derived phase. Main thread only. Every
// property notifies (its own signal, then `changed`) only when its value
// changes. Operations that wait take an optional completion, called on the
// main thread when they have finished.
class AppModel : public QObject {
  Q_OBJECT
 public:
  explicit AppModel(AppModelOptions options, QObject* parent = nullptr);
  ~AppModel() override;

  // The pairing link waiting for the setup window, and the way to the
  // windows the views own (unset until the views install it).
  PairingRequest& pairingRequest() { return pairingRequest_; }
  OpenWindowBridge& windowBridge() { return windowBridge_; }

  static QString dryRunRefusal();
  static QString dashboardPath() { return QStringLiteral("app"); }
  // The command-line relay's LaunchAgent in the user's Library.
  static QString launchAgentPath();
  static bool isLocal(const std::optional<QString>& server);

  [[nodiscard]] const RelayStatus& status() const { return status_; }
  [[nodiscard]] const DoctorReport& doctor() const { return doctor_; }
  // Why the last doctor run gave no report (the tool missing, failing or
  // unreadable); none after a report. The previous report stays as it was.
  [[nodiscard]] const std::optional<QString>& doctorError() const { return doctorError_; }
  [[nodiscard]] const QList<RelayEvent>& events() const { return events_; }
  [[nodiscard]] const RelayToday& today() const { return today_; }
  [[nodiscard]] const std::optional<QDateTime>& lastSyncAt() const { return lastSyncAt_; }
  [[nodiscard]] const std::optional<Batch>& batch() const { return batch_; }
  [[nodiscard]] const std::optional<QString>& relayError() const { return relayError_; }
  [[nodiscard]] bool isChecking() const { return isChecking_; }
  // Only an enabled item counts as on: one waiting for approval does not
  // start the application.
  [[nodiscard]] bool loginItemEnabled() const { return loginItemState_ == LoginItemState::enabled; }
  [[nodiscard]] LoginItemState loginItemState() const { return loginItemState_; }
  [[nodiscard]] bool loaded() const { return loaded_; }
  [[nodiscard]] MessagesPermission messagesPermission() const { return messagesPermission_; }
  [[nodiscard]] bool askingMessages() const { return askingMessages_; }
  [[nodiscard]] bool userPaused() const { return userPaused_; }
  [[nodiscard]] bool dryRun() const { return options_.dryRun; }
  [[nodiscard]] const RelayCLI& cli() const { return cli_; }
  RelayRunner& runner() { return *runner_; }

  [[nodiscard]] RelayPhase phase() const;
  [[nodiscard]] bool setupComplete() const;
  [[nodiscard]] QString diagnostics() const;
  [[nodiscard]] std::optional<QUrl> dashboardURL() const;

  using Done = std::function<void()>;
  // First refresh, run decision, login item default, status poll.
  void start();
  void refresh(Done done = {});
  void refreshStatus(Done done = {});
  void checkMessagesPermission(Done done = {});
  void requestMessagesAutomation(Done done = {});
  void setPaused(bool paused);
  void pair(const QString& code, const QString& server, std::function<void(RelayResult<RelayDevice>)> done);
  void unpair(std::function<void(RelayResult<void>)> done);
  void setLoginItem(bool enabled);
  // Reads the login item's state again (the user may have approved it in
  // the system's settings meanwhile).
  void refreshLoginItem();
  // The system's settings where the user approves login items.
  void openLoginItemSettings();

  // Applies one relay event; the runner's events arrive here.
  void handle(const RelayEvent& event);
  // Starts or stops the relay child as pairing, pause and update allow.
  void applyRunState();
  // Whether a relay runs now only to ask the server about an update.
  [[nodiscard]] bool checkingUpdate() const { return checkingUpdate_; }

 signals:
  void statusChanged();
  void doctorChanged();
  void doctorErrorChanged();
  void eventsChanged();
  void todayChanged();
  void lastSyncAtChanged();
  void batchChanged();
  void relayErrorChanged();
  void isCheckingChanged();
  void loginItemStateChanged();
  void loadedChanged();
  void messagesPermissionChanged();
  void askingMessagesChanged();
  void userPausedChanged();
  // The derived phase differs from the one last announced; also follows
  // the relay child starting and exiting, which no property records.
  void phaseChanged();
  // The periodic status poll has begun.
  void statusPollStarted();
  // After any of the above.
  void changed();

 private:
  // Announces `phaseChanged` when the phase moved, then `changed`.
  void announce();
  // For changes outside the properties: announces only a moved phase.
  void notePhase();
  void push(const RelayEvent& event);
  void advanceBatch();
  void schedulePoll();
  // Notes the versions now running and, while an update is required,
  // starts the relay once when they changed or the last check is old.
  void considerUpdateCheck();
  void startUpdateCheck();
  void endUpdateCheck();

  void setStatus(const RelayStatus& v);
  void setDoctor(const DoctorReport& v);
  void setDoctorError(const std::optional<QString>& v);
  void setEvents(const QList<RelayEvent>& v);
  void setToday(const RelayToday& v);
  void setLastSyncAt(const std::optional<QDateTime>& v);
  void setBatch(const std::optional<Batch>& v);
  void setRelayError(const std::optional<QString>& v);
  void setIsChecking(bool v);
  void setLoginItemState(LoginItemState v);
  void setLoaded(bool v);
  void setMessagesPermission(MessagesPermission v);
  void setAskingMessages(bool v);
  void setUserPaused(bool v);

  AppModelOptions options_;
  PairingRequest pairingRequest_;
  OpenWindowBridge windowBridge_;
  RelayCLI cli_;
  RelayRunner* runner_;
  QTimer pollTimer_;
  QTimer updateCheckTimer_;
  QTimer updateCheckLimitTimer_;
  bool checkingUpdate_ = false;
  RelayPhase announcedPhase_;

  RelayStatus status_;
  DoctorReport doctor_;
  std::optional<QString> doctorError_;
  QList<RelayEvent> events_;
  RelayToday today_;
  std::optional<QDateTime> lastSyncAt_;
  std::optional<Batch> batch_;
  std::optional<QString> relayError_;
  bool isChecking_ = false;
  LoginItemState loginItemState_ = LoginItemState::disabled;
  bool loaded_ = false;
  MessagesPermission messagesPermission_ = MessagesPermission::unknown;
  bool askingMessages_ = false;
  bool userPaused_ = false;
};

}  // namespace quillpost
