#include "palette.h"

#include <QGuiApplication>
#include <QPalette>

#include "platform.h"

namespace quillpost {

namespace {

std::optional<Appearance> gOverride;

}  // namespace

QColor colorFromNumber(quint32 rgb) { return QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

QColor resolve(const DynamicColor& color, std::optional<Appearance> appearance) {
  if (!appearance) return colorFromNumber(color.light);
  switch (*appearance) {
    case Appearance::dark:
      return colorFromNumber(color.dark);
    case Appearance::highContrastDark:
      return colorFromNumber(color.highDark.value_or(color.dark));
    case Appearance::highContrastLight:
      return colorFromNumber(color.highLight.value_or(color.light));
    case Appearance::light:
      break;
  }
  return colorFromNumber(color.light);
}

void setAppearanceOverride(std::optional<Appearance> appearance) { gOverride = appearance; }

std::optional<Appearance> currentAppearance() {
  std::optional<Appearance> base = gOverride;
  if (!base) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return std::nullopt;
    // Qt 6.4 offers no colour-scheme query, so the window colour of the
    // application palette is the only sign of a dark appearance.
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    base = window.lightness() < 128 ? Appearance::dark : Appearance::light;
  }
  // "Increase contrast" turns either appearance into its high-contrast one.
  if (displayAccessibility().increaseContrast) {
    if (*base == Appearance::light) return Appearance::highContrastLight;
    if (*base == Appearance::dark) return Appearance::highContrastDark;
  }
  return base;
}

namespace Palette {

#define QP_DYNAMIC(fn, ...)                       \
  const DynamicColor& fn##Color() {               \
    static const DynamicColor color{__VA_ARGS__}; \
    return color;                                 \
  }                                               \
  QColor fn() { return resolve(fn##Color(), currentAppearance()); }

QP_DYNAMIC(canvas, 0xF3F1EC, 0x111312, std::nullopt, std::nullopt)
QP_DYNAMIC(surface2, 0xF8F7F4, 0x1F2220, std::nullopt, std::nullopt)
QP_DYNAMIC(text2, 0x5E625F, 0xA6ABA8, 0x3F4341, 0xCDD1CE)
QP_DYNAMIC(text3, 0x6B6E6A, 0x8D928E, 0x4A4D4A, 0xB5BAB6)
QP_DYNAMIC(primary, 0x1E5B58, 0x5FB3A9, 0x154340, 0x8AD3CA)
QP_DYNAMIC(success, 0x157A52, 0x4CC38A, std::nullopt, std::nullopt)
QP_DYNAMIC(warning, 0x9A5B06, 0xE5A443, std::nullopt, std::nullopt)
QP_DYNAMIC(danger, 0xB83232, 0xF07171, std::nullopt, std::nullopt)
QP_DYNAMIC(info, 0x285DAE, 0x6EA2EC, std::nullopt, std::nullopt)
#undef QP_DYNAMIC

QColor brandTileStart() { return colorFromNumber(0x2BA77F); }
QColor brandTileEnd() { return colorFromNumber(0x1E5B58); }
QColor brandDot() { return colorFromNumber(0x237E6D); }

}  // namespace Palette

QColor colorFor(ColorRole role) {
  switch (role) {
    case ColorRole::text2:
      return Palette::text2();
    case ColorRole::text3:
      return Palette::text3();
    case ColorRole::primary:
      return Palette::primary();
    case ColorRole::success:
      return Palette::success();
    case ColorRole::warning:
      return Palette::warning();
    case ColorRole::danger:
      return Palette::danger();
    case ColorRole::info:
      return Palette::info();
  }
  return Palette::text2();
}

}  // namespace quillpost
