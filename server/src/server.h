#pragma once
// The HTTP front: one listener on 127.0.0.1 that records each request, applies armed
// faults, and hands the request to the API, admin or wake routes.

#include <httplib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "context.h"
#include "faults.h"
#include "store.h"
#include "wake_hub.h"

namespace server {

struct ServiceOptions {
  int port = 0;
  std::string dataPath;
  int keepaliveSeconds = 30;
  std::int64_t leaseSeconds = 300;
};

class Service {
 public:
  // Opens the data file and binds the port; nothing and the error text on failure.
  static std::unique_ptr<Service> create(const ServiceOptions& opts, std::string& error);
  ~Service();

  int port() const { return ctx_->port; }
  // Serves until stop(); returns false when serving could not start.
  bool run();
  // Safe from any thread; ends open wake streams first so that workers can finish.
  void stop();

 private:
  Service() = default;
  void dispatch(const httplib::Request& req, httplib::Response& res);
  void route(const httplib::Request& req, httplib::Response& res, RequestRecord& rec);
  void spoil(const Fault& f, const httplib::Request& req, httplib::Response& res);
  void sleepUnlessStopping(std::int64_t ms);
  void tick();

  std::unique_ptr<Store> store_;
  WakeHub wake_;
  Faults faults_;
  std::unique_ptr<Context> ctx_;
  httplib::Server http_;
  std::thread ticker_;
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
};

}  // namespace server
