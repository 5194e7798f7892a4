#include "mcp/line_splitter.h"

namespace qp::mcp {

LineSplitter::LineSplitter(size_t maxLine, std::function<void(std::string_view)> line, std::function<void()> tooLong)
    : maxLine_(maxLine), line_(std::move(line)), tooLong_(std::move(tooLong)) {}

void LineSplitter::emit() {
  std::string_view line = buf_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Blank lines between messages carry nothing.
  if (line.find_first_not_of(" \t") != std::string_view::npos) line_(line);
  buf_.clear();
}

void LineSplitter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t nl = bytes.find('\n');
    std::string_view part = bytes.substr(0, nl);
    if (!skipping_) {
      if (buf_.size() + part.size() > maxLine_) {
        skipping_ = true;
        buf_.clear();
        buf_.shrink_to_fit();
        tooLong_();
      } else {
        buf_.append(part);
      }
    }
    if (nl == std::string_view::npos) return;
    if (skipping_) {
      skipping_ = false;
    } else {
      emit();
    }
    bytes.remove_prefix(nl + 1);
  }
}

void LineSplitter::finish() {
  if (!skipping_ && !buf_.empty()) emit();
  skipping_ = false;
  buf_.clear();
}

}  // namespace qp::mcp
