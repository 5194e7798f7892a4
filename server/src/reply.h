#pragma once
// What a request handler hands back to the HTTP front: an answer, an answer that stays
// open and carries lines as they come (a wake stream), or no answer at all.

#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace server {

class LineFeed {
 public:
  virtual ~LineFeed() = default;
  // Called once, when the stream's head is on its way; `ready` may then be called from
  // any thread whenever lines are waiting or the feed has ended.
  virtual void start(std::function<void()> ready) = 0;
  // The lines waiting now; `ended` once no more will come.
  virtual std::vector<std::string> take(bool& ended) = 0;
  // Written after keepaliveEvery() without a line; empty writes nothing.
  virtual std::string keepalive() = 0;
  [[nodiscard]] virtual std::chrono::milliseconds keepaliveEvery() const = 0;
  // The client left or the server stops; called once, after start().
  virtual void stop() = 0;
};

struct Reply {
  httplib::Response res;
  std::shared_ptr<LineFeed> feed;  // set: res's status and headers, then these lines
  bool drop = false;               // end the connection without an answer
};

}  // namespace server
