#pragma once
// The HTTP (or HTTPS) listener. Connections, and the wake streams that stay open, live
// on one event loop; handlers, which may wait on the data file, run on a small pool of
// worker threads. So an open stream costs a socket and a few kilobytes, not a thread.

#include <httplib.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "reply.h"

namespace server {

struct FrontOptions {
  std::string address = "127.0.0.1";
  int port = 0;  // 0 picks a free one
  // Both set: TLS with this certificate chain and private key (PEM files).
  std::string tlsCertFile;
  std::string tlsKeyFile;
  std::size_t workerThreads = 16;
  std::size_t maxBodyBytes = 32 * 1024 * 1024;
};

// Runs on a worker thread; fills the reply.
using FrontHandler = std::function<void(httplib::Request& req, Reply& reply)>;

class HttpFront {
 public:
  // Binds the port (and loads the TLS files); nothing and the error's text on failure.
  static std::unique_ptr<HttpFront> open(const FrontOptions& opts, FrontHandler handler, std::string& error);
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  [[nodiscard]] int port() const;
  [[nodiscard]] bool tls() const;
  // Serves on the calling thread until stop().
  void run();
  // Safe from any thread, before or during run(): closes the listener and every connection.
  void stop();

  struct Impl;

 private:
  explicit HttpFront(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace server
