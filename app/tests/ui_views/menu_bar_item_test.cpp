#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>

#include "menu_bar_label.h"
#include "platform.h"
#include "status_panel.h"
#include "symbols.h"
#include "ui_stage.h"

namespace quillpost::test {
namespace {

using K = RelayEvent::Kind;

// Opaque and clear pixels inside `area` of `image`.
struct Coverage {
  int opaque = 0;
  int clear = 0;
};

Coverage coverage(const QImage& image, const QRect& area) {
  Coverage c;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const int alpha = qAlpha(image.pixel(x, y));
      if (alpha > 200) ++c.opaque;
      if (alpha < 30) ++c.clear;
    }
  return c;
}

QImage labelImage(qint64 remaining, qreal size, qreal dpr) {
  return menuBarLabelPixmap(RelayPhase::sending(0, 1), remaining, Qt::black, size, dpr)
      .toImage()
      .convertToFormat(QImage::Format_ARGB32);
}

TEST(MenuBarItemTest, BadgeTexts) {
  const std::pair<qint64, QString> cases[] = {
      {-3, ""}, {0, ""}, {1, "1"}, {9, "9"}, {42, "42"}, {99, "99"}, {100, "99+"}, {12345, "99+"},
  };
  for (const auto& [remaining, text] : cases) EXPECT_EQ(badgeText(remaining), text) << remaining;
}

// The image fills the square slot at every size, whatever the count; the
// count is a badge in the bottom right corner with the digits cut out of it.
TEST(MenuBarItemTest, TheCountIsABadgeInsideTheSquare) {
  struct Case {
    qreal size;
    qreal dpr;
  };
  for (const Case c : {Case{16, 1}, Case{18, 1}, Case{18, 2}, Case{22, 1}, Case{32, 1}}) {
    const int side = static_cast<int>(c.size * c.dpr);
    SCOPED_TRACE(side);
    const QImage plain = labelImage(0, c.size, c.dpr);
    // A count of 0 leaves the plane alone.
    EXPECT_EQ(plain, symbolPixmap(QStringLiteral("paperplane.fill"), Qt::black, c.size, c.dpr)
                         .toImage()
                         .convertToFormat(QImage::Format_ARGB32));
    const QRect corner(side / 2, side * 5 / 8, side / 2, side * 3 / 8);
    for (const qint64 remaining : {qint64(7), qint64(42), qint64(1000)}) {
      SCOPED_TRACE(remaining);
      const QImage badged = labelImage(remaining, c.size, c.dpr);
      EXPECT_EQ(badged.size(), QSize(side, side));
      EXPECT_NE(badged, plain);
      // Filled badge with holes for the digits: a legible count.
      const Coverage cover = coverage(badged, corner);
      EXPECT_GT(cover.opaque, corner.width() * corner.height() / 4);
      EXPECT_GT(cover.clear, 2);
      // The badge stays in its corner: the top left of the plane is untouched.
      const QRect away(0, 0, side / 2, side / 3);
      EXPECT_EQ(badged.copy(away), plain.copy(away));
    }
    EXPECT_NE(labelImage(7, c.size, c.dpr), labelImage(8, c.size, c.dpr));
  }
}

class MenuBarItemStage : public ::testing::Test {
 protected:
  void TearDown() override { setTrayItemTraitsOverride(std::nullopt); }
};

TEST_F(MenuBarItemStage, IconIsAMaskAndTheTooltipCarriesTheCount) {
  for (const bool textBeside : {false, true}) {
    SCOPED_TRACE(textBeside);
    setTrayItemTraitsOverride(TrayItemTraits{.contextMenu = true, .textBesideIcon = textBeside});
    Stage stage;
    answerHealthy(stage);
    ASSERT_TRUE(stage.start());
    MenuBarLabel label(stage.model(), stage.hooks, {});
    EXPECT_TRUE(label.tray()->icon().isMask());
    EXPECT_TRUE(label.countText().isEmpty());
    stage.event(K::synced, stage.now, 10);
    for (int i = 0; i < 3; ++i) stage.event(K::sent, stage.now);
    EXPECT_TRUE(label.tray()->icon().isMask());
    EXPECT_EQ(label.countText(), "7");
    EXPECT_EQ(label.tray()->toolTip(), "Quillpost, sending, 7 to go");
    // The icon has a badge only when the count cannot stand beside it.
    const QImage shown =
        label.tray()->icon().pixmap(QSize(22, 22), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(shown.size(), QSize(22, 22));
    const QColor ink = QGuiApplication::palette().color(QPalette::WindowText);
    EXPECT_EQ(shown, menuBarLabelPixmap(stage.model().phase(), textBeside ? 0 : 7, ink, 22, 1.0)
                         .toImage()
                         .convertToFormat(QImage::Format_ARGB32));
  }
}

// The trigger toggles the panel; the context reason shows the menu and not
// the panel. Where the item carries no menu (a Mac), the label shows it.
TEST_F(MenuBarItemStage, ClicksOpenThePanelOrTheMenu) {
  for (const bool contextMenu : {true, false}) {
    SCOPED_TRACE(contextMenu);
    setTrayItemTraitsOverride(TrayItemTraits{.contextMenu = contextMenu});
    Stage stage;
    answerHealthy(stage);
    ASSERT_TRUE(stage.start());
    MenuBarLabel label(stage.model(), stage.hooks, {});
    QWidget* popup = label.panel()->window();
    EXPECT_EQ(label.tray()->contextMenu(), contextMenu ? label.menu() : nullptr);

    label.activate(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(popup->isVisible());
    label.activate(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(popup->isVisible());

    label.activate(QSystemTrayIcon::Trigger);
    label.activate(QSystemTrayIcon::Context);
    EXPECT_FALSE(popup->isVisible());
    // With a menu of its own the system opens it; otherwise the label does.
    EXPECT_EQ(label.menu()->isVisible(), !contextMenu);
    label.menu()->hide();

    label.activate(QSystemTrayIcon::DoubleClick);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_FALSE(label.menu()->isVisible());
  }
}

}  // namespace
}  // namespace quillpost::test
