#include "wake_hub.h"

#include <algorithm>

#include "secrets.h"
#include "time_util.h"

namespace server {
namespace {

Json eventLine(const std::string& event, const std::string& topic) {
  Json j;
  j["id"] = randomId("", 12);
  j["time"] = nowMs() / 1000;
  j["event"] = event;
  j["topic"] = topic;
  return j;
}

}  // namespace

std::string WakeHub::openLine(const std::string& topic) { return dumpJson(eventLine("open", topic)) + "\n"; }

std::string WakeHub::keepaliveLine(const std::string& topic) { return dumpJson(eventLine("keepalive", topic)) + "\n"; }

std::string WakeHub::messageLine(const std::string& topic, const std::string& message) {
  Json j = eventLine("message", topic);
  j["expires"] = j["time"].get<std::int64_t>() + 12 * 3600;
  j["message"] = message;
  return dumpJson(j) + "\n";
}

std::shared_ptr<WakeHub::Stream> WakeHub::subscribe(const std::string& topic) {
  auto s = std::make_shared<Stream>();
  s->topic = topic;
  s->connectedAtMs = nowMs();
  std::lock_guard lock(mu_);
  if (stopping_) s->closed = true;
  streams_.push_back(s);
  return s;
}

void WakeHub::unsubscribe(const std::shared_ptr<Stream>& s) {
  std::lock_guard lock(mu_);
  std::erase(streams_, s);
}

WakeHub::Next WakeHub::next(Stream& s, std::chrono::milliseconds wait, std::string& line) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, wait, [&] { return s.closed || stopping_ || !s.lines.empty(); });
  if (s.closed || stopping_) return Next::closed;
  if (s.lines.empty()) return Next::timeout;
  line = std::move(s.lines.front());
  s.lines.pop_front();
  return Next::line;
}

template <class F>
int WakeHub::forTopic(const std::string& topic, F&& f) {
  int n = 0;
  {
    std::lock_guard lock(mu_);
    for (auto& s : streams_)
      if (topic.empty() || s->topic == topic) {
        f(*s);
        ++n;
      }
  }
  cv_.notify_all();
  return n;
}

int WakeHub::publish(const std::string& topic, const std::string& message) {
  return forTopic(topic, [&](Stream& s) { s.lines.push_back(messageLine(s.topic, message)); });
}

int WakeHub::drop(const std::string& topic) {
  return forTopic(topic, [](Stream& s) { s.closed = true; });
}

int WakeHub::raw(const std::string& topic, const std::string& line) {
  return forTopic(topic, [&](Stream& s) { s.lines.push_back(line + "\n"); });
}

bool WakeHub::hasListener(const std::string& topic) {
  std::lock_guard lock(mu_);
  return std::any_of(streams_.begin(), streams_.end(), [&](auto& s) { return s->topic == topic && !s->closed; });
}

Json WakeHub::streams() {
  std::lock_guard lock(mu_);
  Json list = Json::array();
  for (auto& s : streams_) {
    if (s->closed) continue;
    list.push_back(Json{{"topic", s->topic}, {"connectedAt", isoFromMs(s->connectedAtMs)}});
  }
  return Json{{"streams", list}, {"sendOpen", sendOpen_}, {"sendKeepalive", sendKeepalive_}};
}

void WakeHub::shutdown() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
}

void WakeHub::setSendOpen(bool on) {
  std::lock_guard lock(mu_);
  sendOpen_ = on;
}

void WakeHub::setSendKeepalive(bool on) {
  std::lock_guard lock(mu_);
  sendKeepalive_ = on;
}

bool WakeHub::sendOpen() {
  std::lock_guard lock(mu_);
  return sendOpen_;
}

bool WakeHub::sendKeepalive() {
  std::lock_guard lock(mu_);
  return sendKeepalive_;
}

}  // namespace server
