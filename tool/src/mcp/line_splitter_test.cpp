#include "mcp/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qp::mcp {
namespace {

// Feeds the chunks to a splitter bounded at 8 bytes; "!" marks a dropped line.
std::vector<std::string> split(const std::vector<std::string>& chunks) {
  std::vector<std::string> seen;
  LineSplitter s(8, [&](std::string_view line) { seen.emplace_back(line); }, [&] { seen.emplace_back("!"); });
  for (const auto& c : chunks) s.feed(c);
  s.finish();
  return seen;
}

TEST(LineSplitter, CutsLinesAndDropsTheLongOnesWhole) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"a\nb\n"}, {"a", "b"}},
      {{"ab", "c\n", "d"}, {"abc", "d"}},              // across chunks; a last line without "\n"
      {{"a\r\n\n  \nb\n"}, {"a", "b"}},                // CRLF; blank lines carry nothing
      {{"12345678\n"}, {"12345678"}},                  // at the bound
      {{"123456789\nok\n"}, {"!", "ok"}},              // over it: dropped, the next line intact
      {{"12345", "67890", "abc\nok\n"}, {"!", "ok"}},  // over it across chunks, told once
      {{"123456789"}, {"!"}},                          // over it at the end of the stream
      {{"x\n123456789012\n", "\ny\n"}, {"x", "!", "y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.chunks), c.lines) << c.chunks.front();
}

}  // namespace
}  // namespace qp::mcp
