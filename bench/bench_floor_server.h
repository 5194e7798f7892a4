#pragma once
// The floor of "one API request on a kept-alive connection": a minimal HTTP
// server in the benchmark's own process (Boost.Beast, one event-loop thread)
// that reads each request whole and answers with a fixed status and body.

#include <memory>
#include <string>

namespace qpbench {

class FloorServer {
 public:
  // Listens on a free port of 127.0.0.1; every request gets `status` and `body` as JSON.
  FloorServer(int status, std::string body);
  ~FloorServer();
  FloorServer(const FloorServer&) = delete;
  FloorServer& operator=(const FloorServer&) = delete;

  // "http://127.0.0.1:PORT"; empty when it could not listen.
  std::string url() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qpbench
