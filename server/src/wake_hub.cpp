/*
 * Keeps lists of listening streams by topic and queues text lines on them. Publishing, dropping
 * and raw lines go through forTopic, which changes the streams under the mutex and runs their
 * callbacks after releasing it; the listener then collects its lines with take. Dropping a stream
 * only marks it closed, and it stays listed until unsubscribe removes it. One mutex guards the
 * topic map, the count, the flags and the streams' queues.
 */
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
  // Twelve hours, or 43200 seconds, after the line's own time, which is read back so that both
  // values rest on one clock reading.
  j["expires"] = j["time"].get<std::int64_t>() + 12 * 3600;
  j["message"] = message;
  return dumpJson(j) + "\n";
}

std::shared_ptr<WakeHub::Stream> WakeHub::subscribe(const std::string& topic, std::function<void()> notify) {
  auto s = std::make_shared<Stream>();
  s->topic = topic;
  s->connectedAtMs = nowMs();
  s->notify = std::move(notify);
  // No other thread can see the stream until it is in topics_, so the fields above are set without
  // the lock.
  std::lock_guard lock(mu_);
  if (stopping_) s->closed = true;
  // Queued without calling notify, so the subscriber has to take once unprompted to get this line
  // at once.
  if (sendOpen_) s->lines.push_back(openLine(topic));
  topics_[topic].push_back(s);
  ++count_;
  return s;
}

void WakeHub::unsubscribe(const std::shared_ptr<Stream>& s) {
  std::lock_guard lock(mu_);
  auto it = topics_.find(s->topic);
  // Unsubscribing the same stream twice is harmless: either the topic is gone, or nothing is
  // erased and the count drops by 0.
  if (it == topics_.end()) return;
  auto before = it->second.size();
  std::erase(it->second, s);
  count_ -= before - it->second.size();
  if (it->second.empty()) topics_.erase(it);
}

std::vector<std::string> WakeHub::take(Stream& s, bool& ended) {
  std::lock_guard lock(mu_);
  std::vector<std::string> out(std::make_move_iterator(s.lines.begin()), std::make_move_iterator(s.lines.end()));
  s.lines.clear();
  // Lines and the end can arrive together, because a dropped stream still hands over what was
  // queued on it.
  ended = s.closed || stopping_;
  return out;
}

template <class F>
int WakeHub::forTopic(const std::string& topic, F&& f) {
  // These shared pointers keep the streams alive once the lock is released, so a callback may
  // still run after another thread has unsubscribed its stream.
  std::vector<std::shared_ptr<Stream>> reached;
  {
    std::lock_guard lock(mu_);
    auto visit = [&](const std::vector<std::shared_ptr<Stream>>& list) {
      for (auto& s : list) {
        f(*s);
        reached.push_back(s);
      }
    };
    if (topic.empty()) {
      for (auto& [name, list] : topics_) visit(list);
    } else if (auto it = topics_.find(topic); it != topics_.end()) {
      visit(it->second);
    }
  }
  // Runs outside the lock because a callback that calls take would otherwise block on a mutex its
  // own thread holds.
  for (auto& s : reached)
    if (s->notify) s->notify();
  return static_cast<int>(reached.size());
}

int WakeHub::publish(const std::string& topic, const std::string& message) {
  // Uses the stream's own topic, since the argument is empty when publishing to all topics.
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
  auto it = topics_.find(topic);
  // A dropped stream that is not yet unsubscribed is ignored here, although listenerCount still
  // includes it.
  return it != topics_.end() && std::any_of(it->second.begin(), it->second.end(), [](auto& s) { return !s->closed; });
}

std::size_t WakeHub::listenerCount() {
  std::lock_guard lock(mu_);
  return count_;
}

Json WakeHub::streams() {
  std::lock_guard lock(mu_);
  std::vector<const Stream*> open;
  for (auto& [name, list] : topics_)
    for (auto& s : list)
      if (!s->closed) open.push_back(s.get());
  // Oldest first, as they connected.
  std::stable_sort(open.begin(), open.end(), [](auto* a, auto* b) { return a->connectedAtMs < b->connectedAtMs; });
  Json list = Json::array();
  for (auto* s : open) list.push_back(Json{{"topic", s->topic}, {"connectedAt", isoFromMs(s->connectedAtMs)}});
  return Json{{"streams", list}, {"sendOpen", sendOpen_}, {"sendKeepalive", sendKeepalive_}};
}

void WakeHub::shutdown() {
  // Setting the flag during the visit means a woken listener's take already sees the end. With no
  // streams the lambda never runs, hence the second assignment below.
  forTopic("", [this](Stream&) { stopping_ = true; });
  std::lock_guard lock(mu_);
  stopping_ = true;
}

void WakeHub::setSendOpen(bool on) {
  std::lock_guard lock(mu_);
  sendOpen_ = on;
}

void WakeHub::setSendKeepalive(bool on) {
  std::lock_guard lock(mu_);
  sendKeepalive_ = on;
}

bool WakeHub::sendKeepalive() {
  std::lock_guard lock(mu_);
  return sendKeepalive_;
}

}  // namespace server
