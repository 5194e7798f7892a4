#include "platform.h"

namespace quillpost {

namespace {

std::optional<DisplayAccessibility>& override() {
  static std::optional<DisplayAccessibility> answers;
  return answers;
}

}  // namespace

DisplayAccessibility displayAccessibility() {
  if (const std::optional<DisplayAccessibility>& set = override()) return *set;
  return systemDisplayAccessibility();
}

void setDisplayAccessibilityOverride(std::optional<DisplayAccessibility> answers) { override() = answers; }

}  // namespace quillpost
