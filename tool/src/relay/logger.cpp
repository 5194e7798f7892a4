#include "relay/logger.h"

#include <algorithm>

#include "util/escape.h"
#include "util/timefmt.h"
#include "util/utf8.h"

namespace qp {

void Logger::write(std::string_view message) {
  std::string line = formatLocal(nowTime(), "%Y-%m-%d %H:%M:%S");
  line += ' ';
  line += escapeControls(message);
  if (line.size() + 1 > kMaxLogLineBytes) {
    static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
    line.resize(cutUtf8(line, kMaxLogLineBytes - 1 - kEllipsis.size()).size());
    line += kEllipsis;
  }
  line += '\n';
  std::lock_guard lock(mu_);
  w_ << line;
  w_.flush();
  w_.clear();
}

std::string maskAddr(std::string_view r) {
  auto at = r.find('@');
  if (at != std::string_view::npos && at > 0) return std::string(r.substr(0, 1)) + "***" + std::string(r.substr(at));
  if (r.size() > 6) {
    size_t head = std::min<size_t>(5, r.size() - 4);
    return std::string(r.substr(0, head)) + "***" + std::string(r.substr(r.size() - 4));
  }
  return std::string(r);
}

}  // namespace qp
