#include "mac/matching.h"

#include "mac/unicode_text.h"
#include "util/utf8.h"

namespace qp {
namespace {

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  for (;;) {
    size_t at = s.find(from, pos);
    if (at == std::string::npos) break;
    out.append(s, pos, at - pos);
    out.append(to);
    pos = at + from.size();
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

}  // namespace

bool sameAddress(std::string_view a, std::string_view b) {
  a = trimUnicode(a);
  b = trimUnicode(b);
  if (a.empty() || b.empty()) return false;
  if (equalFold(a, b)) return true;
  if (a.find('@') != std::string_view::npos || b.find('@') != std::string_view::npos) return false;
  std::string da = digitsOnly(a), db = digitsOnly(b);
  if (da.empty() || db.empty()) return false;
  if (da == db) return true;
  const std::string& shorter = da.size() < db.size() ? da : db;
  const std::string& longer = da.size() < db.size() ? db : da;
  size_t s = shorter.size(), l = longer.size();
  return s >= 7 && l - s <= 3 && longer.compare(l - s, s, shorter) == 0;
}

std::string digitsOnly(std::string_view s) {
  std::string out;
  // Bytes of multi-byte characters are never ASCII digits, so a byte walk is a code-point walk here.
  for (char c : s) {
    if (c >= '0' && c <= '9') out.push_back(c);
  }
  return out;
}

std::string normText(std::string_view in) {
  std::string s(in);
  replaceAll(s, "\r\n", "\n");
  replaceAll(s, "\r", "\n");
  replaceAll(s, "\u2028", "\n");
  replaceAll(s, "\u2029", "\n");
  replaceAll(s, "\uFFFC", "");
  replaceAll(s, "\u00A0", " ");
  return std::string(trimUnicode(s));
}

bool sameText(std::string_view a, std::string_view b) {
  if (validUtf8(a) && validUtf8(b)) return normText(a) == normText(b);
  return a == b;
}

std::optional<ChatMessage> findOutgoing(const std::vector<ChatMessage>& rows, std::string_view to,
                                        std::string_view text, const std::set<int64_t>& skip) {
  for (const auto& m : rows) {
    if (!m.FromMe || skip.contains(m.RowID)) continue;
    if (sameAddress(m.Handle, to) && sameText(m.Text, text)) return m;
  }
  return std::nullopt;
}

}  // namespace qp
