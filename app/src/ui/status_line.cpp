#include "status_line.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "motion.h"
#include "panel_texts.h"
#include "widgets.h"

namespace quillpost {

namespace {

// An update address the browser can open: absolute, with a scheme and host.
std::optional<QUrl> webAddress(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QUrl url(*text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return std::nullopt;
  return url;
}

}  // namespace

StatusLine::StatusLine(AppModel& model, ViewHooks hooks, QWidget* parent)
    : QWidget(parent), model_(model), hooks_(std::move(hooks)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  symbol_ = new SymbolLabel(22, this);
  symbol_->setObjectName(QStringLiteral("phaseSymbol"));
  headline_ = new QLabel(this);
  headline_->setObjectName(QStringLiteral("headline"));
  QFont title = fontFor(TextStyle::title3);
  title.setWeight(QFont::DemiBold);
  headline_->setFont(title);
  row->addWidget(symbol_);
  row->addWidget(headline_, 1);
  column->addLayout(row);

  detail_ = new QLabel(this);
  detail_->setObjectName(QStringLiteral("detail"));
  detail_->setFont(fontFor(TextStyle::callout));
  detail_->setWordWrap(true);
  column->addWidget(detail_);

  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("batchProgress"));
  progress_->setAccessibleName(QStringLiteral("Batch progress"));
  progress_->setTextVisible(false);
  progress_->setFixedHeight(6);
  column->addWidget(progress_);

  action_ = new QPushButton(this);
  action_->setObjectName(QStringLiteral("action"));
  action_->setDefault(true);
  connect(action_, &QPushButton::clicked, this, &StatusLine::runAction);
  column->addWidget(action_, 0, Qt::AlignLeft);

  refresh();
}

void StatusLine::refresh() {
  const RelayPhase phase = model_.phase();
  const std::pair<RelayPhase::Kind, RelayPhase::Attention> shown{
      phase.kind, phase.kind == RelayPhase::Kind::attention ? phase.attention : RelayPhase::Attention{}};
  if (shownPhase_ && *shownPhase_ != shown) fadeIn(this, kPhaseChangeMs);
  shownPhase_ = shown;
  symbol_->setSymbol(phaseSymbol(phase), colorFor(phaseColorRole(phase)));
  headline_->setText(phaseHeadline(phase, hooks_.now()));

  const std::optional<QString> detail = phaseDetail(phase);
  detail_->setVisible(detail.has_value());
  detail_->setText(detail.value_or(QString()));
  setTextColor(detail_, Palette::text2());

  const bool sending = phase.kind == RelayPhase::Kind::sending;
  progress_->setVisible(sending);
  if (sending) {
    progress_->setRange(0, static_cast<int>(phase.total));
    progress_->setValue(static_cast<int>(phase.done));
    progress_->setAccessibleDescription(QStringLiteral("%1 of %2 sent").arg(phase.done).arg(phase.total));
    QPalette palette = progress_->palette();
    palette.setColor(QPalette::Highlight, Palette::primary());
    progress_->setPalette(palette);
  }

  const std::optional<QString> title = phaseActionTitle(phase);
  action_->setVisible(title.has_value());
  action_->setText(title.value_or(QString()));
}

void StatusLine::runAction() {
  const RelayPhase phase = model_.phase();
  if (phase.kind != RelayPhase::Kind::attention) return;
  if (phase.attention == RelayPhase::Attention::updateRequired) {
    if (std::optional<QUrl> url = webAddress(model_.status().updateUrl)) {
      if (hooks_.openAddress) hooks_.openAddress(*url);
      return;
    }
  }
  if (hooks_.openWindow) hooks_.openWindow(QStringLiteral("setup"));
}

}  // namespace quillpost
