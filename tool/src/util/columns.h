#pragma once
#include <string>
#include <string_view>

namespace qp {

// Aligns tab-separated cells: each cell that a tab ends is padded with spaces
// to the widest cell of its column block plus two; the last cell of a line is
// written as it is. Column blocks are runs of consecutive lines that have a
// cell in that column, so a short line splits a column.
[[nodiscard]] std::string alignColumns(std::string_view text);

}  // namespace qp
