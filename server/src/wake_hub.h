#pragma once
// The wake channel's topics: who is listening, and the lines waiting for each listener.
// Lines follow the ntfy JSON stream: {"id","time","event","topic"[,"message"]}.
// A listener is told through its `notify` callback that lines are waiting or that its
// stream has ended; it then takes them, so no thread waits per listener.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "json_util.h"

namespace server {

class WakeHub {
 public:
  struct Stream {
    std::string topic;
    std::int64_t connectedAtMs = 0;
    std::deque<std::string> lines;
    bool closed = false;
    // Called without the hub's lock held, from whichever thread queued the line.
    std::function<void()> notify;
  };

  // The stream starts with the open line when the hub sends one; `notify` may be empty.
  std::shared_ptr<Stream> subscribe(const std::string& topic, std::function<void()> notify);
  void unsubscribe(const std::shared_ptr<Stream>& s);

  // The lines queued so far, moved out; `ended` once the stream was dropped or the hub stopped.
  std::vector<std::string> take(Stream& s, bool& ended);

  // Each returns the number of streams reached; an empty topic means every topic.
  int publish(const std::string& topic, const std::string& message);
  int drop(const std::string& topic);
  int raw(const std::string& topic, const std::string& line);

  bool hasListener(const std::string& topic);
  std::size_t listenerCount();
  Json streams();
  void shutdown();

  // Lines as the stream writes them (each ends with "\n").
  static std::string openLine(const std::string& topic);
  static std::string keepaliveLine(const std::string& topic);
  static std::string messageLine(const std::string& topic, const std::string& message);

  void setSendOpen(bool on);
  void setSendKeepalive(bool on);
  bool sendKeepalive();

 private:
  template <class F>
  int forTopic(const std::string& topic, F&& f);

  std::mutex mu_;
  // Topic → its open streams, so a publish touches only its own listeners.
  std::unordered_map<std::string, std::vector<std::shared_ptr<Stream>>> topics_;
  std::size_t count_ = 0;
  bool stopping_ = false;
  bool sendOpen_ = true;
  bool sendKeepalive_ = true;
};

}  // namespace server
