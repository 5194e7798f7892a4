#include "util/columns.h"

#include <vector>

namespace qp {
namespace {

struct Layout {
  std::vector<std::vector<std::string>> lines;  // cells; the last one is not tab-terminated
  std::vector<size_t> widths;
  std::string out;
};

size_t displayWidth(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

void writeLines(Layout& L, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    const auto& cells = L.lines[i];
    for (size_t j = 0; j < cells.size(); ++j) {
      L.out += cells[j];
      if (j + 1 < cells.size() && j < L.widths.size()) {
        size_t w = displayWidth(cells[j]);
        if (L.widths[j] > w) L.out.append(L.widths[j] - w, ' ');
      }
    }
    if (i + 1 < L.lines.size() || !L.lines[i].empty()) L.out += '\n';
  }
}

size_t format(Layout& L, size_t pos, size_t line0, size_t line1) {
  size_t column = L.widths.size();
  for (size_t cur = line0; cur < line1; ++cur) {
    if (L.lines[cur].size() < 2 || column >= L.lines[cur].size() - 1) continue;
    writeLines(L, line0, cur);
    line0 = cur;
    size_t width = 0;
    for (; cur < line1; ++cur) {
      const auto& cells = L.lines[cur];
      if (cells.size() < 2 || column >= cells.size() - 1) break;
      width = std::max(width, displayWidth(cells[column]) + 2);
    }
    L.widths.push_back(width);
    pos = format(L, pos, line0, cur);
    L.widths.pop_back();
    line0 = cur;
    if (cur >= line1) return pos;
    --cur;  // re-examine the line that ended the block
  }
  writeLines(L, line0, line1);
  return pos;
}

}  // namespace

std::string alignColumns(std::string_view text) {
  Layout L;
  bool trailingNewline = !text.empty() && text.back() == '\n';
  std::string_view body = trailingNewline ? text.substr(0, text.size() - 1) : text;
  size_t start = 0;
  while (true) {
    size_t nl = body.find('\n', start);
    std::string_view line = body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    std::vector<std::string> cells;
    size_t c0 = 0;
    while (true) {
      size_t tab = line.find('\t', c0);
      if (tab == std::string_view::npos) {
        cells.emplace_back(line.substr(c0));
        break;
      }
      cells.emplace_back(line.substr(c0, tab - c0));
      c0 = tab + 1;
    }
    L.lines.push_back(std::move(cells));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  format(L, 0, 0, L.lines.size());
  // writeLines ends every line with a newline; keep the input's own ending.
  if (!trailingNewline && !L.out.empty() && L.out.back() == '\n') L.out.pop_back();
  return L.out;
}

}  // namespace qp
