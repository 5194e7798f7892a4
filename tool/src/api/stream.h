#pragma once
// A long-lived GET read line by line (the wake channel's JSON stream), with
// the server client's transport settings but no overall time limit.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/stop_token.h"

namespace qp {

struct StreamOptions {
  size_t maxLine = 1024 * 1024;  // a longer line ends the stream with an error
};

using LineHandler = std::function<void(std::string_view line)>;

// Opens url with the User-Agent, the given extra "Name: value" header lines
// and no Authorization unless a header gives one, then calls onLine for every
// line of a 200 reply (without its line ending). It always returns the error
// that ended the stream: the transport's cause (never the URL); "HTTP %d" for
// another status; "EOF" when the server ended the stream or the stop token
// fired after the reply began; ErrorKind::cancelled when it fired before;
// "line too long" for a line over maxLine.
[[nodiscard]] Error streamLines(StopToken stop, const std::string& url, const std::vector<std::string>& headers,
                                const LineHandler& onLine, const StreamOptions& options = {});

}  // namespace qp
