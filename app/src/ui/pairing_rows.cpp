#include "pairing_rows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "bundle.h"
#include "palette.h"
#include "widgets.h"

namespace quillpost {

PairingRows::PairingRows(AppModel& model, ViewHooks hooks, QWidget* parent)
    : QWidget(parent), model_(model), hooks_(std::move(hooks)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);

  // Paired.
  paired_ = new QWidget(this);
  paired_->setObjectName(QStringLiteral("pairedView"));
  auto* pairedRow = new QHBoxLayout(paired_);
  pairedRow->setContentsMargins(0, 4, 0, 4);
  pairedRow->setSpacing(12);
  auto* symbol = new SymbolLabel(20, paired_);
  pairedSymbol_ = symbol;
  symbol->setAccessibleName(QStringLiteral("Done"));
  pairedRow->addWidget(symbol, 0, Qt::AlignTop);
  auto* pairedColumn = new QVBoxLayout;
  pairedColumn->setSpacing(3);
  pairedTitle_ = new QLabel(paired_);
  pairedTitle_->setObjectName(QStringLiteral("pairedTitle"));
  pairedTitle_->setFont(fontFor(TextStyle::bodyMedium));
  pairedText_ = new QLabel(QStringLiteral("Shows on your dashboard under Phones."), paired_);
  pairedText_->setFont(fontFor(TextStyle::callout));
  pairedColumn->addWidget(pairedTitle_);
  pairedColumn->addWidget(pairedText_);
  pairedRow->addLayout(pairedColumn, 1);
  unpairButton_ = new QPushButton(QStringLiteral("Unpair…"), paired_);
  unpairButton_->setObjectName(QStringLiteral("unpairButton"));
  pairedRow->addWidget(unpairButton_, 0, Qt::AlignVCenter);
  connect(unpairButton_, &QPushButton::clicked, this, &PairingRows::confirmAndUnpair);
  outer->addWidget(paired_);

  // Not paired.
  unpaired_ = new QWidget(this);
  unpaired_->setObjectName(QStringLiteral("unpairedView"));
  auto* column = new QVBoxLayout(unpaired_);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(8);
  instructions_ =
      new QLabel(QStringLiteral("On the dashboard, open Phones › Add phone › iPhone + Mac relay. Then click "
                                "Open in Quillpost, or type the code shown there."),
                 unpaired_);
  instructions_->setWordWrap(true);
  column->addWidget(instructions_);

  auto* codeRow = new QHBoxLayout;
  codeRow->setSpacing(8);
  auto* codeLabel = new QLabel(QStringLiteral("Pairing code"), unpaired_);
  code_ = new QLineEdit(unpaired_);
  code_->setObjectName(QStringLiteral("codeField"));
  code_->setAccessibleName(QStringLiteral("Pairing code"));
  code_->setPlaceholderText(QStringLiteral("6 characters"));
  code_->setFont(monospacedFont(TextStyle::body));
  code_->setFixedWidth(150);
  code_->setToolTip(QStringLiteral("Six letters and numbers from the dashboard"));
  codeLabel->setBuddy(code_);
  pairButton_ = new QPushButton(QStringLiteral("Pair"), unpaired_);
  pairButton_->setObjectName(QStringLiteral("pairButton"));
  pairButton_->setDefault(true);
  spinner_ = new Spinner(14, unpaired_);
  codeRow->addWidget(codeLabel);
  codeRow->addWidget(code_);
  codeRow->addWidget(pairButton_);
  codeRow->addWidget(spinner_);
  codeRow->addStretch(1);
  column->addLayout(codeRow);
  connect(code_, &QLineEdit::textChanged, this, &PairingRows::codeEdited);
  connect(code_, &QLineEdit::returnPressed, this, &PairingRows::pair);
  connect(pairButton_, &QPushButton::clicked, this, &PairingRows::pair);

  advanced_ = new QToolButton(unpaired_);
  advanced_->setObjectName(QStringLiteral("advancedToggle"));
  advanced_->setText(QStringLiteral("Advanced"));
  advanced_->setCheckable(true);
  advanced_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  advanced_->setAutoRaise(true);
  column->addWidget(advanced_);
  advancedBox_ = new QWidget(unpaired_);
  auto* advancedColumn = new QVBoxLayout(advancedBox_);
  advancedColumn->setContentsMargins(18, 0, 0, 0);
  auto* serverRow = new QHBoxLayout;
  auto* serverLabel = new QLabel(QStringLiteral("Server"), advancedBox_);
  server_ = new QLineEdit(defaultServer(), advancedBox_);
  server_->setObjectName(QStringLiteral("serverField"));
  server_->setAccessibleName(QStringLiteral("Server"));
  serverLabel->setBuddy(server_);
  serverRow->addWidget(serverLabel);
  serverRow->addWidget(server_, 1);
  advancedColumn->addLayout(serverRow);
  serverCaption_ = new QLabel(QStringLiteral("Only change this if you run your own Quillpost server."), advancedBox_);
  serverCaption_->setFont(fontFor(TextStyle::caption));
  advancedColumn->addWidget(serverCaption_);
  column->addWidget(advancedBox_);
  connect(advanced_, &QToolButton::toggled, this, &PairingRows::setShowsAdvanced);

  errorRow_ = new QWidget(unpaired_);
  auto* errorLine = new QHBoxLayout(errorRow_);
  errorLine->setContentsMargins(0, 0, 0, 0);
  errorLine->setSpacing(6);
  errorSymbol_ = new SymbolLabel(14, errorRow_);
  error_ = new QLabel(errorRow_);
  error_->setObjectName(QStringLiteral("pairError"));
  error_->setWordWrap(true);
  errorLine->addWidget(errorSymbol_, 0, Qt::AlignTop);
  errorLine->addWidget(error_, 1);
  outer->addWidget(unpaired_);
  outer->addWidget(errorRow_);

  setShowsAdvanced(false);
  setErrorText(std::nullopt);
  PairingRequest& request = model_.pairingRequest();
  connect(&request, &PairingRequest::pendingChanged, this, [this, &request] {
    if (request.pending()) apply(*request.take());
  });
  refresh();
  // A link that arrived before the window opened waits in the request.
  if (request.pending()) {
    QPointer<PairingRows> self(this);
    QPointer<PairingRequest> waiting(&request);
    QMetaObject::invokeMethod(
        this,
        [self, waiting] {
          if (self && waiting && waiting->pending()) self->apply(*waiting->take());
        },
        Qt::QueuedConnection);
  }
}

void PairingRows::refresh() {
  const RelayStatus& status = model_.status();
  paired_->setVisible(status.paired);
  unpaired_->setVisible(!status.paired);
  const QString name =
      status.device && !status.device->name.isEmpty() ? status.device->name : QStringLiteral("this Mac");
  pairedTitle_->setText(QStringLiteral("Paired as ") + name);
  static_cast<SymbolLabel*>(pairedSymbol_)->setSymbol(QStringLiteral("checkmark.circle.fill"), Palette::success());
  static_cast<SymbolLabel*>(errorSymbol_)
      ->setSymbol(QStringLiteral("exclamationmark.triangle.fill"), Palette::danger());
  setTextColor(pairedText_, Palette::text2());
  setTextColor(instructions_, Palette::text2());
  setTextColor(serverCaption_, Palette::text2());
  setTextColor(error_, Palette::danger());
  QPalette tint = pairButton_->palette();
  tint.setColor(QPalette::Button, Palette::primary());
  tint.setColor(QPalette::ButtonText, Qt::white);
  pairButton_->setPalette(tint);
  updatePairButton();
}

void PairingRows::codeEdited(const QString& text) {
  const QString cleaned = PairCode::clean(text);
  if (cleaned != text) {
    // Re-entrant: setText fires textChanged again, with clean text.
    code_->setText(cleaned);
    return;
  }
  updatePairButton();
}

void PairingRows::updatePairButton() {
  pairButton_->setText(busy_ ? QStringLiteral("Pairing…") : QStringLiteral("Pair"));
  pairButton_->setEnabled(!busy_ && PairCode::clean(code_->text()).size() == 6);
  spinner_->setVisible(busy_);
}

void PairingRows::setBusy(bool busy) {
  busy_ = busy;
  code_->setReadOnly(busy);
  updatePairButton();
}

void PairingRows::setErrorText(std::optional<QString> text) {
  errorText_ = std::move(text);
  error_->setText(errorText_.value_or(QString()));
  errorRow_->setVisible(errorText_.has_value());
}

void PairingRows::setShowsAdvanced(bool shows) {
  showsAdvanced_ = shows;
  advancedBox_->setVisible(shows);
  advanced_->setArrowType(shows ? Qt::DownArrow : Qt::RightArrow);
  if (advanced_->isChecked() != shows) advanced_->setChecked(shows);
}

void PairingRows::apply(const MacPairLink& link) {
  code_->setText(link.code);
  if (link.server && !link.server->isEmpty()) {
    server_->setText(*link.server);
    if (*link.server != defaultServer()) setShowsAdvanced(true);
  }
  if (PairCode::clean(code_->text()).size() == 6) pair();
}

void PairingRows::pair() {
  const QString code = PairCode::clean(code_->text());
  if (busy_ || code.size() != 6) return;
  setBusy(true);
  setErrorText(std::nullopt);
  QPointer<PairingRows> self(this);
  model_.pair(code, server_->text().trimmed(), [self](RelayResult<RelayDevice> result) {
    if (!self) return;
    if (!result) self->setErrorText(result.error().description());
    self->setBusy(false);
    self->refresh();
  });
}

void PairingRows::confirmAndUnpair() {
  const bool confirmed =
      hooks_.confirm && hooks_.confirm(QStringLiteral("Unpair this Mac?"),
                                       QStringLiteral("It stops sending and leaves the dashboard. Texts waiting for "
                                                      "it are marked failed. You can pair it again with a new code."),
                                       QStringLiteral("Unpair"));
  if (!confirmed) return;
  setErrorText(std::nullopt);
  unpairButton_->setEnabled(false);
  QPointer<PairingRows> self(this);
  model_.unpair([self](RelayResult<void> result) {
    if (!self) return;
    self->unpairButton_->setEnabled(true);
    if (!result) self->setErrorText(result.error().description());
    self->refresh();
  });
}

}  // namespace quillpost
