#pragma once
// The relay's JSON-lines event stream for the menu-bar application, and the
// mapping from a job's failure text to the event's code and message.

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "util/json.h"
#include "util/timefmt.h"

namespace qp {

// Compact JSON without a trailing newline; object keys in ascending byte
// order; "<", ">" and "&" as they are; "null" when the value cannot be encoded.
[[nodiscard]] std::string mustJSON(const Json& value);

// Writes whole event lines; exists only when the stream was asked for.
class EventSink {
 public:
  using Clock = std::function<SysTime()>;
  explicit EventSink(std::ostream& w, Clock now = nowTime) : w_(w), now_(std::move(now)) {}
  // One line: "event" first, "at" second (the fields' own non-empty "at", else
  // now), then the other fields sorted. Write errors are ignored.
  void emit(std::string_view name, const Json& fields = Json());

 private:
  std::mutex mu_;
  std::ostream& w_;
  Clock now_;
};

// Emits through a sink that may not exist.
inline void emit(EventSink* sink, std::string_view name, const Json& fields = Json()) {
  if (sink != nullptr) sink->emit(name, fields);
}

struct EventErrorFields {
  std::string code;
  std::string message;
};
// The "error" and "message" of a "failed" event, from the failure text.
[[nodiscard]] EventErrorFields eventError(std::string_view failure);

}  // namespace qp
