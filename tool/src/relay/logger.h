#pragma once
// The relay's log for people: one line per happening with the local time in
// front. Recipients appear only masked; message texts never.

#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace qp {

// The longest log line, its line feed included: one hostile text must not
// flood the log.
inline constexpr size_t kMaxLogLineBytes = 1024;

class Logger {
 public:
  explicit Logger(std::ostream& w) : w_(w) {}
  // Writes "YYYY-MM-DD HH:MM:SS " + message + "\n" as one write. Control
  // characters in the message are escaped, so no text can forge a line, and a
  // line over kMaxLogLineBytes is cut at a character boundary and ends in "…".
  void write(std::string_view message);

 private:
  std::mutex mu_;
  std::ostream& w_;
};

// +15555550100 -> +1555***0100; a@b.c -> a***@b.c; short texts unchanged.
[[nodiscard]] std::string maskAddr(std::string_view recipient);

}  // namespace qp
