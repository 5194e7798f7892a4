#pragma once
// Archived attributed strings as Messages stores them in attributedBody.

#include <string>
#include <string_view>

namespace macsim {

// A typedstream archive of an NSMutableAttributedString holding `text`,
// laid out byte for byte like a real Messages body (see data/SOURCES.md).
std::string attributedBodyFor(std::string_view text);

}  // namespace macsim
