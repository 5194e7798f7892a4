#pragma once
#include <string>
#include <string_view>

namespace qp {

// Text made safe for an XML element or attribute: the five markup characters,
// tab and line breaks become references; characters XML cannot hold and bytes
// that are not valid UTF-8 become U+FFFD.
[[nodiscard]] std::string xmlEscape(std::string_view text);

}  // namespace qp
