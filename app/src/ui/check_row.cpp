#include "check_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "widgets.h"

namespace quillpost {

CheckRow::CheckRow(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 4, 0, 4);
  row->setSpacing(12);

  auto* indicator = new QWidget(this);
  indicator->setFixedWidth(22);
  auto* stack = new QVBoxLayout(indicator);
  stack->setContentsMargins(0, 0, 0, 0);
  indicator_ = new SymbolLabel(20, indicator);
  spinner_ = new Spinner(16, indicator);
  stack->addWidget(indicator_, 0, Qt::AlignHCenter | Qt::AlignTop);
  stack->addWidget(spinner_, 0, Qt::AlignHCenter | Qt::AlignTop);
  stack->addStretch(1);
  row->addWidget(indicator);

  column_ = new QVBoxLayout;
  column_->setSpacing(3);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("checkTitle"));
  title_->setFont(fontFor(TextStyle::bodyMedium));
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("checkText"));
  text_->setFont(fontFor(TextStyle::callout));
  text_->setWordWrap(true);
  column_->addWidget(title_);
  column_->addWidget(text_);
  row->addLayout(column_, 1);
  setState(std::nullopt, false);
}

void CheckRow::setState(CheckStatus status, bool checking) {
  status_ = status;
  checking_ = checking;
  restyle();
}

void CheckRow::restyle() {
  const CheckState state = checkState(status_);
  indicator_->setSymbol(state.symbol, colorFor(state.color));
  indicator_->setVisible(!checking_);
  spinner_->setVisible(checking_);
  indicator_->setAccessibleName(state.label);
  setTextColor(text_, Palette::text2());
  if (fix_) fix_->setVisible(status_ != DoctorCheck::Status::ok);
}

void CheckRow::setTitle(const QString& title) { title_->setText(title); }
void CheckRow::setText(const QString& text) { text_->setText(text); }

void CheckRow::setFix(QWidget* fix) {
  fix_ = fix;
  fix_->setParent(this);
  column_->addWidget(fix_);
  restyle();
}

QString CheckRow::title() const { return title_->text(); }
QString CheckRow::text() const { return text_->text(); }
QString CheckRow::stateLabel() const { return checking_ ? QStringLiteral("Checking") : checkState(status_).label; }
QString CheckRow::stateSymbol() const { return checkState(status_).symbol; }
bool CheckRow::fixShown() const { return fix_ && !fix_->isHidden(); }
bool CheckRow::spinnerShown() const { return !spinner_->isHidden(); }

}  // namespace quillpost
