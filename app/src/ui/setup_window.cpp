#include "setup_window.h"

#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app_icon.h"
#include "brand_mark.h"
#include "bundle.h"
#include "check_row.h"
#include "open_address.h"
#include "pairing_rows.h"
#include "symbols.h"
#include "widgets.h"

namespace quillpost {

namespace {

QGroupBox* section(const QString& title, QWidget* parent) {
  auto* box = new QGroupBox(title, parent);
  auto* layout = new QVBoxLayout(box);
  layout->setSpacing(4);
  return box;
}

}  // namespace

SetupWindow::SetupWindow(AppModel& model, ViewHooks hooks, QWidget* parent)
    : QWidget(parent), model_(model), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("setup"));
  setWindowTitle(QStringLiteral("Set Up Quillpost"));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* content = new QWidget(scroll);
  content->setObjectName(QStringLiteral("setupContent"));
  scroll->setWidget(content);
  content_ = content;
  // Rows come and go with the checks; the window follows its content.
  content->installEventFilter(this);
  auto* form = new QVBoxLayout(content);
  form->setContentsMargins(20, 20, 20, 20);
  form->setSpacing(14);

  form->addWidget(makeHeader());

  // Permissions.
  QGroupBox* permissions = section(QStringLiteral("Permissions"), content);
  fullDiskAccess_ = new CheckRow(permissions);
  fullDiskAccess_->setObjectName(QStringLiteral("fullDiskAccessRow"));
  fullDiskAccess_->setTitle(QStringLiteral("Full Disk Access"));
  fullDiskAccess_->setFix(makeFullDiskAccessGuide());
  permissions->layout()->addWidget(fullDiskAccess_);

  messages_ = new CheckRow(permissions);
  messages_->setObjectName(QStringLiteral("messagesRow"));
  messages_->setTitle(QStringLiteral("Messages"));
  messagesButton_ = new QPushButton;
  messagesButton_->setObjectName(QStringLiteral("messagesButton"));
  connect(messagesButton_, &QPushButton::clicked, this, [this] {
    if (model_.messagesPermission() == MessagesPermission::denied)
      openSettings(kAutomationSettings);
    else
      model_.requestMessagesAutomation();
  });
  auto* messagesFix = new QWidget;
  auto* messagesFixLayout = new QHBoxLayout(messagesFix);
  messagesFixLayout->setContentsMargins(0, 2, 0, 0);
  messagesFixLayout->addWidget(messagesButton_);
  messagesFixLayout->addStretch(1);
  messages_->setFix(messagesFix);
  permissions->layout()->addWidget(messages_);

  forwarding_ = new CheckRow(permissions);
  forwarding_->setObjectName(QStringLiteral("forwardingRow"));
  forwarding_->setTitle(QStringLiteral("Text Message Forwarding"));
  forwardingCaption_ = new QLabel(
      QStringLiteral("On your iPhone: Settings › Apps › Messages › Text Message Forwarding, then turn on this "
                     "Mac. Then send yourself a text from another phone and click Check again."));
  forwardingCaption_->setObjectName(QStringLiteral("forwardingHelp"));
  forwardingCaption_->setFont(fontFor(TextStyle::caption));
  forwardingCaption_->setWordWrap(true);
  forwardingCaption_->setMinimumWidth(200);
  forwarding_->setFix(forwardingCaption_);
  permissions->layout()->addWidget(forwarding_);
  form->addWidget(permissions);

  // Pairing.
  QGroupBox* pairingSection = section(QStringLiteral("Pairing"), content);
  pairing_ = new PairingRows(model_, hooks_, pairingSection);
  pairingSection->layout()->addWidget(pairing_);
  server_ = new CheckRow(pairingSection);
  server_->setObjectName(QStringLiteral("serverRow"));
  server_->setTitle(QStringLiteral("Server"));
  pairingSection->layout()->addWidget(server_);
  form->addWidget(pairingSection);

  otherSection_ = section(QStringLiteral("Other checks"), content);
  otherSection_->setObjectName(QStringLiteral("otherChecks"));
  otherLayout_ = qobject_cast<QVBoxLayout*>(otherSection_->layout());
  form->addWidget(otherSection_);

  form->addWidget(makeLaunchAgentRow());
  form->addWidget(makeSummary());

  connect(&model_, &AppModel::changed, this, &SetupWindow::refresh);
  refresh();
}

QSize SetupWindow::sizeHint() const { return fittedSize(); }

QSize SetupWindow::fittedSize() const {
  QLayout* form = content_->layout();
  const int content = form->hasHeightForWidth() ? form->totalHeightForWidth(kWidth) : form->totalSizeHint().height();
  // A window taller than the screen scrolls instead.
  int limit = kMaxHeight;
  if (const QScreen* shown = screen()) limit = std::min(limit, shown->availableGeometry().height() - 40);
  return {kWidth, std::max(1, std::min(content, limit))};
}

void SetupWindow::fitToContent() {
  const QSize size = fittedSize();
  if (size != this->size() || minimumSize() != maximumSize()) setFixedSize(size);
}

bool SetupWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == content_ && event->type() == QEvent::LayoutRequest) fitToContent();
  return QWidget::eventFilter(watched, event);
}

QWidget* SetupWindow::makeHeader() {
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  row->addWidget(new BrandMark(40, header), 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  auto* title = new QLabel(QStringLiteral("Set up Quillpost"), header);
  QFont font = fontFor(TextStyle::title2);
  font.setWeight(QFont::DemiBold);
  title->setFont(font);
  subtitle_ = new QLabel(QStringLiteral("Your Mac sends the texts your scripts and AI agents "
                                        "queue, from your iPhone's number."),
                         header);
  subtitle_->setWordWrap(true);
  column->addWidget(title);
  column->addWidget(subtitle_);
  row->addLayout(column, 1);
  return header;
}

QWidget* SetupWindow::makeFullDiskAccessGuide() {
  auto* guide = new QWidget;
  auto* column = new QVBoxLayout(guide);
  column->setContentsMargins(0, 2, 0, 0);
  column->setSpacing(6);

  auto* open = new QPushButton(literalTitle(QStringLiteral("Open Privacy & Security")), guide);
  open->setObjectName(QStringLiteral("openPrivacyButton"));
  connect(open, &QPushButton::clicked, this, [this] { openSettings(kFullDiskAccessSettings); });
  column->addWidget(open, 0, Qt::AlignLeft);

  auto* drag = new QHBoxLayout;
  drag->setSpacing(6);
  auto* before = new QLabel(QStringLiteral("Then drag"), guide);
  auto* icon = new AppIcon(hooks_.bundlePath, guide);
  icon->setToolTip(QStringLiteral("Drag Quillpost into the Full Disk Access list"));
  icon->setAccessibleName(QStringLiteral("Quillpost app icon. Drag it into the Full Disk Access list."));
  auto* after = new QLabel(QStringLiteral("into the list"), guide);
  for (QLabel* l : {before, after}) {
    l->setFont(fontFor(TextStyle::caption));
    guideCaptions_ << l;
  }
  drag->addWidget(before);
  drag->addWidget(icon);
  drag->addWidget(after);
  drag->addStretch(1);
  column->addLayout(drag);

  guideHint_ = new QLabel(QStringLiteral("Or press +, then Cmd-Shift-G, paste the path and press Return."), guide);
  guideHint_->setFont(fontFor(TextStyle::caption));
  guideHint_->setWordWrap(true);
  // Layouts ask a wrapped label for its height at the width they offer,
  // not at its own narrower limit; a fixed width and the height it needs
  // there keep the line clear of the icon above.
  guideHint_->setFixedWidth(220);
  guideHint_->setMinimumHeight(guideHint_->heightForWidth(220));
  column->addWidget(guideHint_);

  copyPath_ = new QPushButton(QStringLiteral("Copy path"), guide);
  copyPath_->setObjectName(QStringLiteral("copyPathButton"));
  connect(copyPath_, &QPushButton::clicked, this, [this] {
    if (hooks_.copyText) hooks_.copyText(hooks_.bundlePath);
    copiedPath_ = true;
    copyPath_->setText(QStringLiteral("Path copied"));
  });
  column->addWidget(copyPath_, 0, Qt::AlignLeft);

  settingsNote_ = new QLabel(guide);
  settingsNote_->setObjectName(QStringLiteral("settingsNote"));
  settingsNote_->setFont(fontFor(TextStyle::caption));
  settingsNote_->setWordWrap(true);
  settingsNote_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  settingsNote_->hide();
  column->addWidget(settingsNote_);
  return guide;
}

QWidget* SetupWindow::makeLaunchAgentRow() {
  launchAgent_ = new QWidget;
  launchAgent_->setObjectName(QStringLiteral("launchAgentRow"));
  auto* row = new QHBoxLayout(launchAgent_);
  row->setContentsMargins(8, 4, 8, 4);
  row->setSpacing(12);
  auto* symbol = new SymbolLabel(20, launchAgent_);
  symbol->setObjectName(QStringLiteral("launchAgentSymbol"));
  symbol->setAccessibleName(QStringLiteral("Needs a look"));
  row->addWidget(symbol, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(3);
  auto* title = new QLabel(QStringLiteral("A command-line relay is installed"), launchAgent_);
  title->setFont(fontFor(TextStyle::bodyMedium));
  launchAgentText_ = new QLabel(
      QStringLiteral("It was set up with quillpost relay install. While Quillpost's relay runs, that one "
                     "waits: it stops without restarting and starts again at the next login. Remove it so only "
                     "Quillpost sends; two relays never run at once."),
      launchAgent_);
  launchAgentText_->setFont(fontFor(TextStyle::callout));
  launchAgentText_->setWordWrap(true);
  launchAgentError_ = new QLabel(launchAgent_);
  launchAgentError_->setObjectName(QStringLiteral("launchAgentError"));
  launchAgentError_->setFont(fontFor(TextStyle::caption));
  launchAgentError_->setWordWrap(true);
  column->addWidget(title);
  column->addWidget(launchAgentText_);
  column->addWidget(launchAgentError_);
  row->addLayout(column, 1);
  auto* remove = new QPushButton(QStringLiteral("Remove it"), launchAgent_);
  remove->setObjectName(QStringLiteral("removeLaunchAgentButton"));
  connect(remove, &QPushButton::clicked, this, &SetupWindow::removeLaunchAgent);
  row->addWidget(remove, 0, Qt::AlignVCenter);
  return launchAgent_;
}

QWidget* SetupWindow::makeSummary() {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* line = new QHBoxLayout;
  line->setSpacing(6);
  summarySpinner_ = new Spinner(14, box);
  summary_ = new QLabel(box);
  summary_->setObjectName(QStringLiteral("summary"));
  checkAgain_ = new QPushButton(QStringLiteral("Check again"), box);
  checkAgain_->setObjectName(QStringLiteral("checkAgainButton"));
  checkAgain_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  connect(checkAgain_, &QPushButton::clicked, this, [this] { model_.refresh(); });
  line->addWidget(summarySpinner_);
  line->addWidget(summary_, 1);
  line->addWidget(checkAgain_);
  column->addLayout(line);

  detailsToggle_ = new QToolButton(box);
  detailsToggle_->setObjectName(QStringLiteral("detailsToggle"));
  detailsToggle_->setText(QStringLiteral("Details"));
  detailsToggle_->setCheckable(true);
  detailsToggle_->setAutoRaise(true);
  detailsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  detailsToggle_->setArrowType(Qt::RightArrow);
  column->addWidget(detailsToggle_);

  details_ = new QWidget(box);
  auto* detailsColumn = new QVBoxLayout(details_);
  detailsColumn->setContentsMargins(18, 0, 0, 0);
  diagnostics_ = new QPlainTextEdit(details_);
  diagnostics_->setObjectName(QStringLiteral("diagnostics"));
  diagnostics_->setReadOnly(true);
  diagnostics_->setFont(monospacedFont(TextStyle::caption));
  diagnostics_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  diagnostics_->setMinimumHeight(120);
  copyDiagnostics_ = new QPushButton(QStringLiteral("Copy diagnostics"), details_);
  copyDiagnostics_->setObjectName(QStringLiteral("copyDiagnosticsButton"));
  copyDiagnostics_->setToolTip(QStringLiteral("Copies every check, for a bug report"));
  connect(copyDiagnostics_, &QPushButton::clicked, this, [this] {
    if (hooks_.copyText) hooks_.copyText(model_.diagnostics());
  });
  detailsColumn->addWidget(diagnostics_);
  detailsColumn->addWidget(copyDiagnostics_, 0, Qt::AlignLeft);
  column->addWidget(details_);
  details_->hide();
  connect(detailsToggle_, &QToolButton::toggled, this, [this](bool open) {
    details_->setVisible(open);
    detailsToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  });
  return box;
}

void SetupWindow::openSettings(const char* address) {
  const QUrl url(QString::fromLatin1(address));
  const bool opened = hooks_.openAddress && hooks_.openAddress(url);
  settingsNote_->setVisible(!opened);
  if (!opened) settingsNote_->setText(unavailableAddressText(url));
}

void SetupWindow::removeLaunchAgent() {
  launchAgentErrorText_.reset();
  QPointer<SetupWindow> self(this);
  model_.cli().uninstallLaunchAgent(this, [self](RelayResult<void> result) {
    if (!self) return;
    if (!result) self->launchAgentErrorText_ = result.error().description();
    self->model_.refresh();
    self->refresh();
  });
}

void SetupWindow::refresh() {
  refreshing_ = true;
  const DoctorReport& doctor = model_.doctor();
  const bool checking = model_.isChecking();
  // Checks that could not run this time show as not checked, whatever an
  // older report said.
  const bool notRun = model_.doctorError().has_value();
  auto checkOf = [&](const char* id) -> std::optional<DoctorCheck> {
    if (notRun) return std::nullopt;
    return doctor.check(QString::fromLatin1(id));
  };
  const std::optional<DoctorCheck> chatdb = checkOf("chatdb");
  const std::optional<DoctorCheck> forwarding = checkOf("forwarding");
  const std::optional<DoctorCheck> server = checkOf("server");
  auto statusOf = [](const std::optional<DoctorCheck>& c) -> CheckStatus {
    return c ? CheckStatus(c->status) : std::nullopt;
  };

  setTextColor(subtitle_, Palette::text2());
  for (QLabel* l : guideCaptions_) setTextColor(l, Palette::text2());
  setTextColor(guideHint_, Palette::text3());
  setTextColor(settingsNote_, Palette::text2());
  setTextColor(forwardingCaption_, Palette::text2());

  fullDiskAccess_->setState(statusOf(chatdb), checking);
  fullDiskAccess_->setText(SetupCopy::fullDiskAccess(chatdb));

  const MessagesPermission permission = model_.messagesPermission();
  messages_->setState(messagesCheckStatus(permission), checking || model_.askingMessages());
  messages_->setText(SetupCopy::automation(permission));
  const bool denied = permission == MessagesPermission::denied;
  messagesButton_->setText(denied ? QStringLiteral("Open Automation Settings")
                                  : QStringLiteral("Allow Quillpost to use Messages"));
  messagesButton_->setEnabled(denied || !model_.askingMessages());

  const bool chatdbFailed = chatdb && chatdb->status == DoctorCheck::Status::fail;
  forwarding_->setState(statusOf(forwarding), checking);
  forwarding_->setText(SetupCopy::forwarding(forwarding, chatdbFailed));
  // The help applies only to a warning; a failed or unknown check has no fix here.
  forwardingCaption_->setVisible(forwarding && forwarding->status == DoctorCheck::Status::warn);
  if (forwarding_->fix()) forwarding_->fix()->setVisible(forwarding && forwarding->status == DoctorCheck::Status::warn);

  pairing_->refresh();
  server_->setState(statusOf(server), checking);
  server_->setText(SetupCopy::server(server, model_.status().server.value_or(defaultServer())));

  for (CheckRow* row : otherRows_) row->deleteLater();
  otherRows_.clear();
  for (const DoctorCheck& check : doctor.checks) {
    if (notRun || isMainCheck(check.id)) continue;
    if (check.status != DoctorCheck::Status::warn && check.status != DoctorCheck::Status::fail) continue;
    auto* row = new CheckRow(otherSection_);
    row->setState(check.status, checking);
    row->setTitle(SetupCopy::title(check));
    row->setText(QStringLiteral("Needs a look. The details below say what to do."));
    otherLayout_->addWidget(row);
    otherRows_ << row;
  }
  otherSection_->setVisible(!otherRows_.isEmpty());

  launchAgent_->setVisible(hooks_.launchAgentExists && hooks_.launchAgentExists());
  if (auto* symbol = launchAgent_->findChild<SymbolLabel*>(QStringLiteral("launchAgentSymbol")))
    symbol->setSymbol(QStringLiteral("exclamationmark.circle.fill"), Palette::warning());
  setTextColor(launchAgentText_, Palette::text2());
  setTextColor(launchAgentError_, Palette::danger());
  launchAgentError_->setVisible(launchAgentErrorText_.has_value());
  launchAgentError_->setText(launchAgentErrorText_.value_or(QString()));

  summarySpinner_->setVisible(checking);
  if (checking) {
    summary_->setText(QStringLiteral("Checking…"));
    setTextColor(summary_, Palette::text2());
  } else {
    const SetupCopy::Summary result = SetupCopy::summary(doctor, model_.doctorError());
    summary_->setText(result.text);
    setTextColor(summary_, result.passed ? Palette::success() : Palette::text2());
  }
  checkAgain_->setEnabled(!checking);
  const QString text = model_.diagnostics();
  if (diagnostics_->toPlainText() != text) diagnostics_->setPlainText(text);
  fitToContent();
  refreshing_ = false;
}

void SetupWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (!refreshing_ && (event->type() == QEvent::ThemeChange || event->type() == QEvent::ApplicationPaletteChange))
    refresh();
}

}  // namespace quillpost
