#include "cli/suggest.h"

#include <algorithm>

namespace qp {
namespace {

constexpr size_t kMaxDistance = 2;

// Optimal string alignment distance.
size_t distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string closestName(std::string_view word, const std::vector<std::string>& names) {
  // Anything this long is not a typo of a command or flag name; the bound
  // also keeps the table small.
  if (word.empty() || word.size() > 64) return "";
  std::string best;
  size_t bestDistance = kMaxDistance + 1;
  for (const auto& name : names) {
    size_t dist = distance(word, name);
    if (dist < bestDistance && dist < word.size()) {
      best = name;
      bestDistance = dist;
    }
  }
  return best;
}

}  // namespace qp
