#include "status_panel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "brand_mark.h"
#include "elided_label.h"
#include "palette.h"
#include "panel_rows.h"
#include "status_line.h"
#include "symbols.h"
#include "widgets.h"

namespace quillpost {

StatusPanel::StatusPanel(AppModel& model, ViewHooks hooks, QWidget* parent)
    : QWidget(parent), model_(model), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("statusPanel"));
  // The width is the panel's own; the content wraps or elides to fit it,
  // and the height follows the content (fitHeight).
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(14);
  column->setSizeConstraint(QLayout::SetNoConstraint);

  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  header->addWidget(new BrandMark(26, this));
  auto* names = new QVBoxLayout;
  names->setSpacing(0);
  name_ = new QLabel(QStringLiteral("Quillpost"), this);
  name_->setFont(fontFor(TextStyle::headline));
  device_ = new ElidedLabel(this);
  device_->setObjectName(QStringLiteral("deviceName"));
  device_->setFont(fontFor(TextStyle::caption));
  names->addWidget(name_);
  names->addWidget(device_);
  header->addLayout(names, 1);
  checking_ = new Spinner(14, this);
  header->addWidget(checking_, 0, Qt::AlignTop);
  column->addLayout(header);

  dryRun_ = new QLabel(this);
  dryRun_->setObjectName(QStringLiteral("dryRunLine"));
  dryRun_->setFont(fontFor(TextStyle::caption));
  dryRun_->setWordWrap(true);
  dryRun_->setText(QStringLiteral("Dry run: the relay reports texts as sent without touching Messages."));
  auto* dryRow = new QHBoxLayout;
  dryRow->setSpacing(6);
  auto* tube = new SymbolLabel(13, this);
  tube->setObjectName(QStringLiteral("dryRunSymbol"));
  dryRow->addWidget(tube, 0, Qt::AlignTop);
  dryRow->addWidget(dryRun_, 1);
  column->addLayout(dryRow);
  tube->setVisible(model_.dryRun());
  dryRun_->setVisible(model_.dryRun());

  statusLine_ = new StatusLine(model_, hooks_, this);
  column->addWidget(statusLine_);
  today_ = new TodayRow(this);
  column->addWidget(today_);
  column->addWidget(makeDivider(this));
  feed_ = new EventFeed(this);
  column->addWidget(feed_);
  column->addWidget(makeDivider(this));

  auto* controls = new QHBoxLayout;
  controls->setSpacing(6);
  column->addLayout(controls);
  pause_ = addControl(QStringLiteral("pauseButton"), QKeySequence(Qt::CTRL | Qt::Key_P));
  dashboard_ = addControl(QStringLiteral("dashboardButton"), QKeySequence(Qt::CTRL | Qt::Key_D));
  setup_ = addControl(QStringLiteral("setupButton"), QKeySequence(Qt::CTRL | Qt::Key_Comma));
  quit_ = addControl(QStringLiteral("quitButton"), QKeySequence(Qt::CTRL | Qt::Key_Q));
  controls->addWidget(pause_);
  controls->addWidget(dashboard_);
  controls->addWidget(setup_);
  controls->addStretch(1);
  controls->addWidget(quit_);

  dashboard_->setText(QStringLiteral("Dashboard"));
  dashboard_->setToolTip(QStringLiteral("Open the Quillpost dashboard"));
  setup_->setText(QStringLiteral("Setup"));
  setup_->setToolTip(QStringLiteral("Permissions, pairing and settings"));
  quit_->setText(QStringLiteral("Quit"));
  quit_->setToolTip(QStringLiteral("Stop the relay and quit Quillpost"));
  // setText drops a shortcut set before it.
  dashboard_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
  setup_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

  connect(pause_, &QPushButton::clicked, this, [this] { model_.setPaused(!model_.userPaused()); });
  connect(dashboard_, &QPushButton::clicked, this, [this] {
    if (std::optional<QUrl> url = model_.dashboardURL(); url && hooks_.openAddress) hooks_.openAddress(*url);
  });
  connect(setup_, &QPushButton::clicked, this, [this] {
    if (hooks_.openWindow) hooks_.openWindow(QStringLiteral("setup"));
  });
  connect(quit_, &QPushButton::clicked, this, [this] {
    model_.runner().stop();
    if (hooks_.quit) hooks_.quit();
  });

  connect(&model_, &AppModel::changed, this, &StatusPanel::refresh);
  // The "ago" texts age even when nothing else changes.
  minute_.setInterval(30 * 1000);
  connect(&minute_, &QTimer::timeout, statusLine_, &StatusLine::refresh);
  minute_.start();

  refresh();
}

QPushButton* StatusPanel::addControl(const QString& objectName, const QKeySequence& shortcut) {
  auto* button = new QPushButton(this);
  button->setObjectName(objectName);
  // Four controls share the panel's width: small symbols, the callout size.
  button->setFont(fontFor(TextStyle::callout));
  button->setIconSize(QSize(12, 12));
  button->setShortcut(shortcut);
  button->setAutoDefault(false);
  return button;
}

void StatusPanel::restyle() {
  // Colours are read from the palette at draw time; re-reading them here
  // picks up an appearance change without rebuilding the palette.
  restyling_ = true;
  setTextColor(device_, Palette::text2());
  setTextColor(dryRun_, Palette::text2());
  if (auto* tube = findChild<SymbolLabel*>(QStringLiteral("dryRunSymbol")))
    tube->setSymbol(QStringLiteral("testtube.2"), Palette::text2());
  dashboard_->setIcon(symbolIcon(QStringLiteral("safari"), palette().color(QPalette::ButtonText)));
  setup_->setIcon(symbolIcon(QStringLiteral("checklist"), palette().color(QPalette::ButtonText)));
  restyling_ = false;
}

void StatusPanel::refresh() {
  restyle();
  const RelayStatus& status = model_.status();
  device_->setFullText(status.device && !status.device->name.isEmpty() ? status.device->name
                                                                       : QStringLiteral("Mac relay"));
  checking_->setVisible(model_.isChecking());
  statusLine_->refresh();
  today_->setToday(model_.today());
  feed_->setEvents(model_.events());

  pause_->setVisible(status.paired);
  const bool paused = model_.userPaused();
  pause_->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
  pause_->setIcon(symbolIcon(paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"),
                             palette().color(QPalette::ButtonText)));
  pause_->setToolTip(paused ? QStringLiteral("Start sending again") : QStringLiteral("Stop sending until you resume"));
  // setText drops the shortcut; set it again.
  pause_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  fitHeight();
}

int StatusPanel::contentHeight() const {
  QLayout* column = layout();
  column->activate();
  return column->hasHeightForWidth() ? column->totalHeightForWidth(kWidth) : column->totalSizeHint().height();
}

void StatusPanel::fitHeight() {
  const int height = contentHeight();
  if (height != this->height() || minimumHeight() != maximumHeight()) setFixedHeight(height);
  // A window that holds the panel (the popup) takes its size at once, so
  // that a shorter panel leaves no strip of the window below it.
  if (QWidget* holder = window(); holder != this && holder->isVisible()) {
    if (QLayout* outer = holder->layout()) outer->activate();
    holder->adjustSize();
  }
}

void StatusPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (!restyling_ && (event->type() == QEvent::ThemeChange || event->type() == QEvent::ApplicationPaletteChange))
    refresh();
}

void StatusPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Palette::canvas());
}

}  // namespace quillpost
