#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsEffect>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include "confirm_box.h"
#include "fixed_digits_label.h"
#include "menu_bar_label.h"
#include "motion.h"
#include "panel_rows.h"
#include "panel_texts.h"
#include "platform.h"
#include "popup_placement.h"
#include "setup_window.h"
#include "status_line.h"
#include "status_panel.h"
#include "ui_stage.h"
#include "ui_states.h"
#include "widgets.h"

namespace quillpost::test {
namespace {

using K = RelayEvent::Kind;

TEST(PopupPlacementTest, OpensByTheAnchorAndStaysWhole) {
  const QRect area(0, 0, 1000, 800);
  const QSize panel(380, 500);
  struct Case {
    const char* name;
    QRect anchor;
    QPoint expected;
  };
  const Case cases[] = {
      {"centred under the item", QRect(490, 0, 20, 20), QPoint(309, 24)},
      {"pulled in from the right edge", QRect(980, 0, 20, 20), QPoint(620, 24)},
      {"pulled in from the left edge", QRect(0, 0, 20, 20), QPoint(0, 24)},
      {"over an item at the bottom", QRect(490, 780, 20, 20), QPoint(309, 276)},
      {"off-screen anchor", QRect(5000, 5000, 1, 1), QPoint(620, 300)},
  };
  for (const Case& c : cases) EXPECT_EQ(popupPosition(c.anchor, panel, area), c.expected) << c.name;
  // Taller than the screen: the top stays reachable.
  EXPECT_EQ(popupPosition(QRect(490, 0, 20, 20), QSize(380, 900), area), QPoint(309, 0));
}

// The real popup the menu-bar item opens: its width, its place on the
// screen, and its height as the content grows and shrinks.
TEST(PopupPlacementTest, PopupHoldsItsWidthAndFollowsTheContent) {
  Stage stage;
  answerHealthy(stage);
  ASSERT_TRUE(stage.start());
  MenuBarLabel label(stage.model(), stage.hooks, {});
  label.togglePanel();
  QWidget* popup = label.panel()->window();
  ASSERT_TRUE(popup->isVisible());
  const QRect area = popup->screen()->availableGeometry();
  auto check = [&](const char* when) {
    QApplication::processEvents();
    EXPECT_EQ(popup->width(), StatusPanel::kWidth) << when;
    EXPECT_EQ(popup->height(), label.panel()->height()) << when << ": no strip below the panel";
    EXPECT_TRUE(area.contains(popup->geometry())) << when;
  };
  check("opened");
  const int quiet = popup->height();
  stage.event(K::failed, stage.now, {},
              QStringLiteral("Messages-reported-error-22-for-a-number-with-no-iMessage-and-no-SMS-"
                             "service-on-this-account-or-any-other"));
  stage.relayExits(1);
  stage.event(K::error, stage.now, {}, QStringLiteral("The relay lost its connection to the server."));
  stage.model().runner().stop();
  check("after a failed text and an error");
  EXPECT_GT(popup->height(), quiet);
  stage.event(K::started, stage.now);
  check("after the error cleared");
  label.togglePanel();
  EXPECT_FALSE(popup->isVisible());
}

TEST(PanelShapeTest, LongEventTextsShortenInTheMiddleWithTheWholeTextAsTooltip) {
  Stage stage;
  answerHealthy(stage);
  ASSERT_TRUE(stage.start());
  const QString reason = QStringLiteral(
      "Messages reported error 22 for this number, which has neither "
      "iMessage nor SMS service at the moment");
  for (int i = 0; i < 3; ++i) stage.event(K::failed, stage.now.addSecs(i * 60), {}, reason);
  StatusPanel panel(stage.model(), stage.hooks);
  panel.setAttribute(Qt::WA_DontShowOnScreen);
  panel.show();
  QApplication::processEvents();
  EXPECT_EQ(panel.width(), StatusPanel::kWidth);
  ASSERT_EQ(panel.feed()->rowTexts(), QStringList{QStringLiteral("Not sent: ") + reason + QStringLiteral(" ×3")});
  auto* text = panel.feed()->findChild<ElidedLabel*>(QStringLiteral("eventText"));
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->elided());
  EXPECT_TRUE(text->text().startsWith(QStringLiteral("Not sent: Messages")));
  EXPECT_TRUE(text->text().contains(QStringLiteral("…")));
  EXPECT_TRUE(text->text().endsWith(QStringLiteral(" ×3"))) << "the count survives the cut";
  EXPECT_EQ(text->toolTip(), text->fullText());
  auto* time = panel.feed()->findChild<QLabel*>(QStringLiteral("eventTime"));
  EXPECT_EQ(time->text(), eventTime(stage.now.addSecs(120))) << "the newest time";
}

TEST(PanelShapeTest, TodayNumbersAreLargeWithDigitsInEqualCells) {
  Stage stage;
  answerHealthy(stage);
  ASSERT_TRUE(stage.start());
  StatusPanel panel(stage.model(), stage.hooks);
  QLabel* sent = panel.todayRow()->sent();
  EXPECT_EQ(sent->font().pointSizeF(), 24);
  EXPECT_EQ(sent->font().weight(), QFont::DemiBold);

  FixedDigitsLabel label;
  label.setFont(todayNumberFont());
  QList<int> widths;
  for (const char* n : {"111", "888", "404", "729"}) {
    label.setText(QString::fromLatin1(n));
    widths << label.sizeHint().width();
    const QList<qreal> offsets = label.characterOffsets();
    for (qsizetype i = 1; i < offsets.size(); ++i)
      EXPECT_DOUBLE_EQ(offsets[i] - offsets[i - 1], label.cellWidth()) << n;
  }
  EXPECT_EQ(widths, QList<int>(4, widths.front())) << "a count keeps its width as its digits change";
}

TEST(LookTest, IncreaseContrastDrawsTheHighContrastColours) {
  struct Case {
    Appearance appearance;
    bool contrast;
    const char* text2;
    const char* primary;
    const char* success;
  };
  const Case cases[] = {
      {Appearance::light, false, "#5E625F", "#1E5B58", "#157A52"},
      {Appearance::light, true, "#3F4341", "#154340", "#157A52"},
      {Appearance::dark, false, "#A6ABA8", "#5FB3A9", "#4CC38A"},
      {Appearance::dark, true, "#CDD1CE", "#8AD3CA", "#4CC38A"},
  };
  for (const Case& c : cases) {
    applyLook({QStringLiteral("case"), c.appearance, c.contrast});
    EXPECT_EQ(Palette::text2().name().toUpper(), c.text2);
    EXPECT_EQ(Palette::primary().name().toUpper(), c.primary);
    EXPECT_EQ(Palette::success().name().toUpper(), c.success);
    Stage stage;
    StatusPanel panel(stage.model(), stage.hooks);
    EXPECT_EQ(panel.deviceName()->palette().color(QPalette::WindowText).name().toUpper(), c.text2)
        << "the panel draws with them";
  }
  resetLook();
  EXPECT_FALSE(systemDisplayAccessibility().increaseContrast) << "this system never asks for it";
}

TEST(LookTest, PhaseChangesAnimateUnlessMotionIsReduced) {
  for (bool reduce : {false, true}) {
    setDisplayAccessibilityOverride(DisplayAccessibility{false, reduce});
    Stage stage;
    answerHealthy(stage);
    ASSERT_TRUE(stage.start());
    StatusPanel panel(stage.model(), stage.hooks);
    EXPECT_EQ(panel.statusLine()->graphicsEffect(), nullptr) << "a first draw does not animate";
    stage.model().setPaused(true);
    EXPECT_EQ(panel.statusLine()->graphicsEffect() != nullptr, !reduce) << "reduce motion: " << reduce;
    stage.event(K::received, stage.now);
    EXPECT_EQ(panel.todayRow()->received()->graphicsEffect() != nullptr, !reduce);
    if (!reduce) {
      EXPECT_TRUE(waitUntil([&] { return panel.statusLine()->graphicsEffect() == nullptr; }, 2000))
          << "a settled line draws without the effect";
    }
  }
  resetLook();
}

TEST(ConfirmBoxTest, ReturnAndEscapeCancel) {
  QMessageBox box;
  QPushButton* yes =
      setUpConfirmation(box, QStringLiteral("Unpair this Mac?"), QStringLiteral("message"), QStringLiteral("Unpair"));
  ASSERT_TRUE(box.defaultButton());
  EXPECT_EQ(box.defaultButton()->text(), "Cancel");
  EXPECT_EQ(box.escapeButton(), box.defaultButton());
  EXPECT_NE(box.defaultButton(), yes);
  EXPECT_FALSE(yes->autoDefault());
  EXPECT_EQ(yes->text(), "Unpair");
  QMessageBox other;
  EXPECT_EQ(setUpConfirmation(other, {}, {}, QStringLiteral("Pair & send"))->text(), "Pair && send");
}

TEST(LiteralTitleTest, AmpersandsShowAsWritten) {
  const std::pair<const char*, const char*> cases[] = {
      {"Open Privacy & Security", "Open Privacy && Security"},
      {"A && B", "A &&&& B"},
      {"Plain", "Plain"},
      {"&", "&&"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(literalTitle(QString::fromUtf8(in)), QString::fromUtf8(out));
  Stage stage;
  SetupWindow window(stage.model(), stage.hooks);
  auto* open = window.findChild<QPushButton*>(QStringLiteral("openPrivacyButton"));
  ASSERT_TRUE(open);
  EXPECT_EQ(open->text(), "Open Privacy && Security");
}

TEST(SetupShapeTest, TheWindowIsAsTallAsItsContentAndCannotBeResized) {
  Stage stage;
  answerHealthy(stage);
  ASSERT_TRUE(stage.start());
  SetupWindow window(stage.model(), stage.hooks);
  window.setAttribute(Qt::WA_DontShowOnScreen);
  window.show();
  QApplication::processEvents();
  EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "not resizable";
  EXPECT_EQ(window.width(), SetupWindow::kWidth);
  auto* content = window.findChild<QWidget*>(QStringLiteral("setupContent"));
  ASSERT_TRUE(content);
  EXPECT_EQ(window.height(), content->height()) << "no empty space under the content";
  const int closed = window.height();
  window.detailsToggle()->click();
  EXPECT_TRUE(waitUntil([&] { return window.height() > closed; }, 2000)) << "opening Details makes room for it";
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  window.detailsToggle()->click();
  EXPECT_TRUE(waitUntil([&] { return window.height() == closed; }, 2000)) << "closing gives the room back";
}

}  // namespace
}  // namespace quillpost::test
