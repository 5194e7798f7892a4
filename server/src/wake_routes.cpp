// The ntfy-compatible wake topics: GET /<topic>/json streams, POST /<topic> publishes.
#include <algorithm>
#include <chrono>
#include <memory>

#include "context.h"
#include "http_reply.h"
#include "reply.h"

namespace server {
namespace {

// Slashes fail this test, so a path with further segments is never taken for a topic.
bool validTopic(std::string_view t) {
  if (t.empty() || t.size() > 64) return false;
  for (char c : t)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

// One subscriber: subscribed when the front starts writing, gone when it stops.
class WakeFeed : public LineFeed {
 public:
  // A setting of 0 or less becomes 1 second, so the interval is never zero.
  WakeFeed(WakeHub& hub, std::string topic, int keepaliveSeconds)
      : hub_(hub), topic_(std::move(topic)), keepalive_(std::chrono::seconds(std::max(1, keepaliveSeconds))) {}

  // Must run before take, which dereferences stream_; stop copes with a feed that was never
  // started.
  void start(std::function<void()> ready) override { stream_ = hub_.subscribe(topic_, std::move(ready)); }
  std::vector<std::string> take(bool& ended) override { return hub_.take(*stream_, ended); }
  // The switch is read on each call, so changing it also affects streams that are already open.
  std::string keepalive() override { return hub_.sendKeepalive() ? WakeHub::keepaliveLine(topic_) : std::string(); }
  std::chrono::milliseconds keepaliveEvery() const override { return keepalive_; }
  void stop() override {
    if (stream_) hub_.unsubscribe(stream_);
  }

 private:
  // Only a reference is held, so the hub must outlive the feed.
  WakeHub& hub_;
  std::string topic_;
  std::chrono::milliseconds keepalive_;
  std::shared_ptr<WakeHub::Stream> stream_;
};

}  // namespace

// Returns false with the reply untouched when the path is no valid topic, or when a bare topic
// gets a method other than POST or PUT. A wrong method on a stream path is answered here with 405.
bool serveWake(Context& ctx, const httplib::Request& req, Reply& reply) {
  httplib::Response& res = reply.res;
  std::string_view path = req.path;
  if (path.size() < 2 || path[0] != '/') return false;
  path.remove_prefix(1);
  const bool isStream = path.ends_with("/json");
  // "/alerts/json" has lost its first slash by now and loses the 5 characters of "/json" here,
  // leaving "alerts". Plain "/json" no longer ends in "/json", so it is a topic called "json".
  std::string_view topic = isStream ? path.substr(0, path.size() - 5) : path;
  if (!validTopic(topic)) return false;

  if (!isStream) {
    if (req.method != "POST" && req.method != "PUT") return false;
    // With nobody listening n is 0, and the answer is still 200.
    int n = ctx.wake.publish(std::string(topic), req.body.empty() ? "triggered" : req.body);
    sendJson(res, 200, Json{{"topic", std::string(topic)}, {"event", "message"}, {"delivered", n}});
    return true;
  }
  if (req.method != "GET") {
    sendError(res, ApiError{405, "method_not_allowed", "Use GET here."});
    return true;
  }
  res.status = 200;
  res.set_header("Content-Type", "application/x-ndjson");
  res.set_header("Cache-Control", "no-cache");
  // This only creates the feed; the hub knows of no subscriber until start is called.
  reply.feed = std::make_shared<WakeFeed>(ctx.wake, std::string(topic), ctx.keepaliveSeconds);
  return true;
}

}  // namespace server
