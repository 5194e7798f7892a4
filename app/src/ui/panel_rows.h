#pragma once

#include <QList>
#include <QWidget>

#include "relay_event.h"
#include "relay_records.h"

class QLabel;
class QVBoxLayout;

namespace quillpost {

// Today's sent, failed and received counts side by side.
class TodayRow : public QWidget {
  Q_OBJECT
 public:
  explicit TodayRow(QWidget* parent = nullptr);
  void setToday(const RelayToday& today);

  [[nodiscard]] QLabel* sent() const { return sent_; }
  [[nodiscard]] QLabel* failed() const { return failed_; }
  [[nodiscard]] QLabel* received() const { return received_; }

 private:
  QLabel* addStat(const QString& title, const QString& symbol);
  QLabel* sent_;
  QLabel* failed_;
  QLabel* received_;
};

// The latest events: a heading and the first six, or a line saying there are none.
class EventFeed : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kShown = 6;

  explicit EventFeed(QWidget* parent = nullptr);
  void setEvents(const QList<RelayEvent>& events);

  // The texts of the rows shown, top to bottom.
  [[nodiscard]] QStringList rowTexts() const;
  [[nodiscard]] QLabel* emptyText() const { return empty_; }

 private:
  QVBoxLayout* rows_;
  QLabel* empty_;
  QList<RelayEvent> shown_;
};

}  // namespace quillpost
