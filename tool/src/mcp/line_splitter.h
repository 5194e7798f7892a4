#pragma once
// Cuts a byte stream into lines of at most a bound: a longer line is
// skipped up to its end and told once, so that one hostile message cannot
// grow memory or shift the framing of the next.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace qp::mcp {

class LineSplitter {
 public:
  // line: a whole line without its "\n" (and a "\r" before it); tooLong: a
  // line over the bound was dropped.
  LineSplitter(size_t maxLine, std::function<void(std::string_view line)> line, std::function<void()> tooLong);

  void feed(std::string_view bytes);
  // The end of the stream: a last line without "\n" counts as a line.
  void finish();

 private:
  void emit();

  size_t maxLine_;
  std::function<void(std::string_view)> line_;
  std::function<void()> tooLong_;
  std::string buf_;
  bool skipping_ = false;
};

}  // namespace qp::mcp
