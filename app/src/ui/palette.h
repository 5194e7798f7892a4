#pragma once

#include <QColor>
#include <optional>

namespace quillpost {

// The four appearances a colour can be drawn in.
enum class Appearance { light, dark, highContrastLight, highContrastDark };

// A colour that follows the appearance: light and dark values, and optional
// values for the two high-contrast appearances (0xRRGGBB numbers).
struct DynamicColor {
  quint32 light = 0;
  quint32 dark = 0;
  std::optional<quint32> highLight;
  std::optional<quint32> highDark;
};

// An opaque sRGB colour from a 0xRRGGBB number.
QColor colorFromNumber(quint32 rgb);

// The one resolver: the value for an appearance; none (no appearance could
// be told) gives the light value.
QColor resolve(const DynamicColor& color, std::optional<Appearance> appearance);

// The appearance in effect now: the override when one is set, otherwise what
// the running application's palette says.
std::optional<Appearance> currentAppearance();
// Forces an appearance (screenshots, tests); none returns to the system's.
void setAppearanceOverride(std::optional<Appearance> appearance);

// The application's colours. The dynamic ones are resolved each time they
// are read, so an appearance change recolours whatever is drawn next.
namespace Palette {
const DynamicColor& canvasColor();
const DynamicColor& surface2Color();
const DynamicColor& text2Color();
const DynamicColor& text3Color();
const DynamicColor& primaryColor();
const DynamicColor& successColor();
const DynamicColor& warningColor();
const DynamicColor& dangerColor();
const DynamicColor& infoColor();

QColor canvas();
QColor surface2();
QColor text2();
QColor text3();
QColor primary();
QColor success();
QColor warning();
QColor danger();
QColor info();

// Brand colours, the same in every appearance.
QColor brandTileStart();
QColor brandTileEnd();
QColor brandDot();
}  // namespace Palette

// Names the views use to pick a palette colour ("text2", "success", ...).
enum class ColorRole { text2, text3, primary, success, warning, danger, info };
QColor colorFor(ColorRole role);

}  // namespace quillpost
