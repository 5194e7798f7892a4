#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "brand_mark.h"
#include "palette.h"

namespace quillpost {
namespace {

QString hex(const QColor& c) { return c.name().toUpper(); }

TEST(PaletteTest, ResolvesEachAppearanceWithFallbacks) {
  struct Case {
    const DynamicColor& color;
    std::optional<Appearance> appearance;
    const char* expected;
  };
  const Case cases[] = {
      {Palette::text2Color(), Appearance::highContrastDark, "#CDD1CE"},
      {Palette::successColor(), Appearance::highContrastDark, "#4CC38A"},  // no high-contrast value
      {Palette::primaryColor(), Appearance::highContrastLight, "#154340"},
      {Palette::canvasColor(), Appearance::highContrastLight, "#F3F1EC"},
      {Palette::text3Color(), Appearance::dark, "#8D928E"},
      {Palette::infoColor(), Appearance::light, "#285DAE"},
      {Palette::dangerColor(), std::nullopt, "#B83232"},  // no match: light
      {Palette::primaryColor(), std::nullopt, "#1E5B58"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(resolve(c.color, c.appearance)), c.expected);
}

TEST(PaletteTest, NamedColoursFollowTheAppearanceAtReadTime) {
  setAppearanceOverride(Appearance::dark);
  EXPECT_EQ(hex(Palette::warning()), "#E5A443");
  setAppearanceOverride(Appearance::light);
  EXPECT_EQ(hex(Palette::warning()), "#9A5B06");
  setAppearanceOverride(std::nullopt);
  EXPECT_EQ(hex(Palette::brandTileStart()), "#2BA77F");
  EXPECT_EQ(hex(Palette::brandTileEnd()), "#1E5B58");
  EXPECT_EQ(hex(Palette::brandDot()), "#237E6D");
  EXPECT_EQ(Palette::brandDot().alphaF(), 1.0);
}

TEST(BrandMarkTest, GeometryAtFortyPoints) {
  const MarkGeometry g = markGeometry(40);
  EXPECT_DOUBLE_EQ(g.tile.width(), 40);
  EXPECT_NEAR(g.cornerRadius, 10.8, 1e-9);
  EXPECT_NEAR(g.dotDiameter, 3.52, 1e-9);
  EXPECT_NEAR(g.dotGap, 3.0, 1e-9);
  EXPECT_NEAR(g.dotRaise, 1.4, 1e-9);
  ASSERT_EQ(g.dots.size(), 3);
  for (const QRectF& dot : g.dots) {
    EXPECT_NEAR(dot.width(), 3.52, 1e-9);
    EXPECT_NEAR(dot.center().y(), 20 - 1.4, 1e-9);
  }
  EXPECT_NEAR(g.dots[1].left() - g.dots[0].right(), 3.0, 1e-9);
  EXPECT_NEAR(g.dots[1].center().x(), 20, 1e-9);  // the row is centred
}

TEST(BrandMarkTest, BubbleInAHundredSquare) {
  const QRectF square(0, 0, 100, 100);
  const BubbleGeometry g = bubbleGeometry(square);
  EXPECT_NEAR(g.body.left(), 18, 1e-9);
  EXPECT_NEAR(g.body.right(), 82, 1e-9);
  EXPECT_NEAR(g.body.top(), 23, 1e-9);
  EXPECT_NEAR(g.body.bottom(), 70, 1e-9);
  EXPECT_NEAR(g.cornerRadius, 15, 1e-9);
  EXPECT_NEAR(g.tailStart.x(), 28, 1e-9);
  EXPECT_NEAR(g.tailStart.y(), 64, 1e-9);
  EXPECT_NEAR(g.tailTip.x(), 25, 1e-9);
  EXPECT_NEAR(g.tailTip.y(), 80, 1e-9);
  EXPECT_NEAR(g.tailEnd.x(), 44, 1e-9);
  EXPECT_NEAR(g.tailEnd.y(), 69, 1e-9);

  const QPainterPath path = speechBubblePath(square);
  EXPECT_EQ(path.fillRule(), Qt::WindingFill);
  const QRectF bounds = path.boundingRect();
  EXPECT_NEAR(bounds.left(), 18, 1e-6);
  EXPECT_NEAR(bounds.right(), 82, 1e-6);
  EXPECT_NEAR(bounds.top(), 23, 1e-6);
  EXPECT_NEAR(bounds.bottom(), 80, 0.5);
  // Where tail and body overlap the shape stays solid (the windings add
  // up rather than cancel), and the tail's tip region below the body is in.
  EXPECT_TRUE(path.contains(QPointF(30, 67)));
  EXPECT_TRUE(path.contains(QPointF(27, 74)));
  EXPECT_TRUE(path.contains(QPointF(50, 45)));
  EXPECT_FALSE(path.contains(QPointF(60, 75)));
  EXPECT_FALSE(path.contains(QPointF(10, 10)));
}

TEST(BrandMarkTest, ScalesWithTheRectangleInBothDirections) {
  const BubbleGeometry g = bubbleGeometry(QRectF(10, 20, 200, 50));
  EXPECT_NEAR(g.body.left(), 10 + 36, 1e-9);
  EXPECT_NEAR(g.body.top(), 20 + 11.5, 1e-9);
  EXPECT_NEAR(g.body.width(), 128, 1e-9);
  EXPECT_NEAR(g.body.height(), 23.5, 1e-9);
  EXPECT_NEAR(g.cornerRadius, 7.5, 1e-9);  // from the height, not the width
}

TEST(BrandMarkTest, DrawsTileBubbleAndDots) {
  const QImage image = brandMarkPixmap(100, 1.0).toImage();
  ASSERT_EQ(image.width(), 100);
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);                            // rounded corner
  EXPECT_EQ(image.pixelColor(50, 30), QColor(Qt::white));                  // bubble body
  EXPECT_EQ(image.pixelColor(50, 46).name(), Palette::brandDot().name());  // middle dot
  EXPECT_EQ(image.pixelColor(50, 90).alpha(), 255);                        // tile below the bubble
}

}  // namespace
}  // namespace quillpost
