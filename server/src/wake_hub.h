#pragma once
// The wake channel's topics: who is listening, and the lines waiting for each listener.
// Lines follow the ntfy JSON stream: {"id","time","event","topic"[,"message"]}.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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
  };
  enum class Next { line, timeout, closed };

  std::shared_ptr<Stream> subscribe(const std::string& topic);
  void unsubscribe(const std::shared_ptr<Stream>& s);

  // Waits up to `wait` for a queued line; closed once the stream was dropped or the hub stops.
  Next next(Stream& s, std::chrono::milliseconds wait, std::string& line);

  // Each returns the number of streams reached; an empty topic means every topic.
  int publish(const std::string& topic, const std::string& message);
  int drop(const std::string& topic);
  int raw(const std::string& topic, const std::string& line);

  bool hasListener(const std::string& topic);
  Json streams();
  void shutdown();

  // Lines as the stream writes them (each ends with "\n").
  static std::string openLine(const std::string& topic);
  static std::string keepaliveLine(const std::string& topic);
  static std::string messageLine(const std::string& topic, const std::string& message);

  void setSendOpen(bool on);
  void setSendKeepalive(bool on);
  bool sendOpen();
  bool sendKeepalive();

 private:
  template <class F>
  int forTopic(const std::string& topic, F&& f);

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Stream>> streams_;
  bool stopping_ = false;
  bool sendOpen_ = true;
  bool sendKeepalive_ = true;
};

}  // namespace server
