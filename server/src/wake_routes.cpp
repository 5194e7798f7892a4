// The ntfy-compatible wake topics: GET /<topic>/json streams, POST /<topic> publishes.
#include <chrono>
#include <memory>

#include "context.h"
#include "http_reply.h"
#include "socket_util.h"

namespace server {
namespace {

bool validTopic(std::string_view t) {
  if (t.empty() || t.size() > 64) return false;
  for (char c : t)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

// One subscriber's state across the calls the HTTP library makes to fill the stream.
struct StreamState {
  std::shared_ptr<WakeHub::Stream> stream;
  int localPort = -1;
  int peerPort = -1;
  int fd = -2;  // -2: not looked up yet
  bool opened = false;
  std::chrono::steady_clock::time_point nextKeepalive;
};

constexpr auto kPeerCheckEvery = std::chrono::milliseconds(250);

}  // namespace

bool serveWake(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  std::string_view path = req.path;
  if (path.size() < 2 || path[0] != '/') return false;
  path.remove_prefix(1);
  const bool isStream = path.ends_with("/json");
  std::string_view topic = isStream ? path.substr(0, path.size() - 5) : path;
  if (!validTopic(topic)) return false;

  if (!isStream) {
    if (req.method != "POST" && req.method != "PUT") return false;
    int n = ctx.wake.publish(std::string(topic), req.body.empty() ? "triggered" : req.body);
    sendJson(res, 200, Json{{"topic", std::string(topic)}, {"event", "message"}, {"delivered", n}});
    return true;
  }
  if (req.method != "GET") {
    sendError(res, ApiError{405, "method_not_allowed", "Use GET here."});
    return true;
  }

  auto state = std::make_shared<StreamState>();
  state->stream = ctx.wake.subscribe(std::string(topic));
  state->localPort = req.local_port;
  state->peerPort = req.remote_port;
  const auto keepalive = std::chrono::seconds(std::max(1, ctx.keepaliveSeconds));
  WakeHub* hub = &ctx.wake;
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "application/x-ndjson",
      [state, hub, keepalive](size_t, httplib::DataSink& sink) {
        const std::string& t = state->stream->topic;
        if (!state->opened) {
          state->opened = true;
          state->nextKeepalive = std::chrono::steady_clock::now() + keepalive;
          if (hub->sendOpen()) {
            std::string open = WakeHub::openLine(t);
            return sink.write(open.data(), open.size());
          }
        }
        while (true) {
          if (state->fd == -2) state->fd = findConnectionFd(state->localPort, state->peerPort);
          // The library only learns of a departed client when a write fails; look for
          // it between lines so the topic's listener count stays true.
          if (peerClosed(state->fd)) return false;
          auto now = std::chrono::steady_clock::now();
          auto wait = std::min<std::chrono::steady_clock::duration>(
              kPeerCheckEvery, std::max<std::chrono::steady_clock::duration>(state->nextKeepalive - now, {}));
          std::string line;
          switch (hub->next(*state->stream, std::chrono::duration_cast<std::chrono::milliseconds>(wait), line)) {
            case WakeHub::Next::closed:
              return false;
            case WakeHub::Next::line:
              return sink.write(line.data(), line.size());
            case WakeHub::Next::timeout:
              break;
          }
          if (std::chrono::steady_clock::now() >= state->nextKeepalive) {
            state->nextKeepalive = std::chrono::steady_clock::now() + keepalive;
            if (hub->sendKeepalive()) {
              std::string ka = WakeHub::keepaliveLine(t);
              return sink.write(ka.data(), ka.size());
            }
          }
        }
      },
      [state, hub](bool) { hub->unsubscribe(state->stream); });
  return true;
}

}  // namespace server
