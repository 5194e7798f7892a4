#include "settings_window.h"

#include <QCheckBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include "bundle.h"
#include "licences.h"
#include "palette.h"
#include "symbols.h"
#include "widgets.h"

namespace quillpost {

SettingsWindow::SettingsWindow(AppModel& model, ViewHooks hooks, QWidget* parent)
    : QWidget(parent), model_(model), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("settings"));
  setWindowTitle(QStringLiteral("Quillpost Settings"));
  setFixedSize(kWidth, kHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  tabs_ = new QTabWidget(this);
  tabs_->addTab(makeGeneral(), QStringLiteral("General"));
  tabs_->addTab(makeLicences(), QStringLiteral("Licences"));
  layout->addWidget(tabs_);
  connect(&model_, &AppModel::changed, this, &SettingsWindow::refresh);
  refresh();
}

QWidget* SettingsWindow::makeGeneral() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(14);

  login_ = new QCheckBox(QStringLiteral("Start Quillpost when you log in"), page);
  login_->setObjectName(QStringLiteral("loginSwitch"));
  connect(login_, &QCheckBox::toggled, this, [this](bool on) {
    if (refreshing_) return;
    model_.setLoginItem(on);
    // Shows what the system now says, so a failed change springs back.
    refresh();
  });
  loginCaption_ = new QLabel(QStringLiteral("Quillpost sends texts only while it's running. It "
                                            "lives in the menu bar and starts quietly."),
                             page);
  loginCaption_->setFont(fontFor(TextStyle::callout));
  loginCaption_->setWordWrap(true);
  secondary_ << loginCaption_;
  column->addWidget(login_);
  column->addWidget(loginCaption_);

  // Registered, but macOS starts it only once the user turns it on.
  approval_ = new QWidget(page);
  approval_->setObjectName(QStringLiteral("loginApproval"));
  auto* approvalLayout = new QVBoxLayout(approval_);
  approvalLayout->setContentsMargins(0, 0, 0, 0);
  approvalLayout->setSpacing(6);
  approvalText_ = new QLabel(QStringLiteral("macOS needs your approval: turn Quillpost on in "
                                            "System Settings › General › Login Items."),
                             approval_);
  approvalText_->setObjectName(QStringLiteral("loginApprovalText"));
  approvalText_->setFont(fontFor(TextStyle::callout));
  approvalText_->setWordWrap(true);
  openLoginItems_ = new QPushButton(QStringLiteral("Open Login Items"), approval_);
  openLoginItems_->setObjectName(QStringLiteral("openLoginItems"));
  connect(openLoginItems_, &QPushButton::clicked, this, [this] { model_.openLoginItemSettings(); });
  approvalLayout->addWidget(approvalText_);
  approvalLayout->addWidget(openLoginItems_, 0, Qt::AlignLeft);
  column->addWidget(approval_);

  auto* thisMac = new QGroupBox(QStringLiteral("This Mac"), page);
  auto* form = new QFormLayout(thisMac);
  form->setLabelAlignment(Qt::AlignLeft);
  auto value = [thisMac](const QString& name) {
    auto* label = new QLabel(thisMac);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
  };
  device_ = value(QStringLiteral("deviceValue"));
  server_ = value(QStringLiteral("serverValue"));
  relay_ = value(QStringLiteral("relayValue"));
  version_ = value(QStringLiteral("versionValue"));
  form->addRow(QStringLiteral("Device"), device_);
  form->addRow(QStringLiteral("Server"), server_);
  form->addRow(QStringLiteral("Relay"), relay_);
  form->addRow(QStringLiteral("Version"), version_);
  column->addWidget(thisMac);

  warning_ = new QGroupBox(page);
  warning_->setObjectName(QStringLiteral("launchAgentWarning"));
  auto* warningLayout = new QVBoxLayout(warning_);
  warningText_ = new QLabel(QStringLiteral("A command-line relay (quillpost relay install) is also "
                                           "installed. Remove it from Setup so two relays never run."),
                            warning_);
  warningText_->setWordWrap(true);
  warningLayout->addWidget(warningText_);
  column->addWidget(warning_);
  column->addStretch(1);
  return page;
}

QWidget* SettingsWindow::makeLicences() {
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  licences_ = new QWidget(scroll);
  licences_->setObjectName(QStringLiteral("licencesPage"));
  scroll->setWidget(licences_);
  auto* column = new QVBoxLayout(licences_);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(10);

  auto* intro = new QLabel(licencesIntro(), licences_);
  intro->setObjectName(QStringLiteral("licencesIntro"));
  intro->setWordWrap(true);
  secondary_ << intro;
  column->addWidget(intro);

  auto* relayTitle = new QLabel(QStringLiteral("Quillpost relay"), licences_);
  relayTitle->setFont(fontFor(TextStyle::headline));
  column->addWidget(relayTitle);
  auto* relay = new QLabel(relayParagraph(), licences_);
  relay->setWordWrap(true);
  column->addWidget(relay);

  for (const LicenceEntry& entry : buildLicences()) {
    auto* title = new QLabel(entry.name, licences_);
    title->setObjectName(QStringLiteral("licenceTitle"));
    title->setFont(fontFor(TextStyle::headline));
    auto* meta = new QLabel(entry.licence + QStringLiteral(" · ") + entry.usedBy, licences_);
    meta->setFont(fontFor(TextStyle::caption));
    secondary_ << meta;
    auto* box = new QLabel(entry.notice, licences_);
    box->setObjectName(QStringLiteral("licenceText"));
    box->setWordWrap(true);
    box->setFont(monospacedFont(TextStyle::caption));
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    boxes_ << box;
    column->addWidget(title);
    column->addWidget(meta);
    column->addWidget(box);
  }
  column->addStretch(1);
  return scroll;
}

void SettingsWindow::refresh() {
  refreshing_ = true;
  login_->setChecked(model_.loginItemEnabled());
  approval_->setVisible(model_.loginItemState() == LoginItemState::requiresApproval);
  setTextColor(approvalText_, Palette::warning());
  const RelayStatus& status = model_.status();
  device_->setText(status.device && !status.device->name.isEmpty() ? status.device->name
                                                                   : QStringLiteral("Not paired"));
  server_->setText(status.server.value_or(defaultServer()));
  relay_->setText(model_.dryRun() ? QStringLiteral("Dry run (testing)") : QStringLiteral("Sends through Messages"));
  version_->setText(hooks_.shortVersion);
  warning_->setVisible(hooks_.launchAgentExists && hooks_.launchAgentExists());
  setTextColor(warningText_, Palette::warning());
  for (QLabel* label : secondary_) setTextColor(label, Palette::text2());
  const QString boxStyle = QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px; padding: 10px; }")
                               .arg(Palette::surface2().name(), Palette::text2().name());
  for (QWidget* box : boxes_) box->setStyleSheet(boxStyle);
  tabs_->setTabIcon(0, symbolIcon(QStringLiteral("gearshape"), palette().color(QPalette::WindowText)));
  tabs_->setTabIcon(1, symbolIcon(QStringLiteral("doc.text"), palette().color(QPalette::WindowText)));
  refreshing_ = false;
}

void SettingsWindow::showEvent(QShowEvent* event) {
  // The LaunchAgent file is read from disk, and the user may have approved
  // the login item in the system's settings: look again whenever shown.
  model_.refreshLoginItem();
  refresh();
  QWidget::showEvent(event);
}

void SettingsWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (!refreshing_ && (event->type() == QEvent::ThemeChange || event->type() == QEvent::ApplicationPaletteChange))
    refresh();
}

}  // namespace quillpost
