#pragma once
// Faults that tests arm for the next requests to a path, and a random mode for soak runs.

#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "api_error.h"
#include "json_util.h"

namespace server {

struct Fault {
  // "status", "delay", "garbage", "huge" or "drop".
  std::string kind;
  std::string pathPrefix;
  std::string method;  // empty: any
  std::int64_t remaining = 1;
  int status = 500;
  bool errorObject = false;
  std::string code;
  std::string message;
  std::string body;  // raw body for "status" without error object, or for "garbage"
  std::int64_t delayMs = 0;
  bool apply = false;                                        // run the real handler first, then spoil its answer
  std::vector<std::pair<std::string, std::string>> headers;  // added to a "status" answer (e.g. Retry-After)
};

class Faults {
 public:
  // Arms a fault from its JSON description; the armed fault as JSON, or why it was refused.
  Outcome<Json> add(const Json& desc);
  void clear();
  Json list();
  // Random mode: rate 0 turns it off.
  Outcome<Json> setRandom(const Json& desc);

  // The fault this request meets, if any; an armed one is used up by one count.
  std::optional<Fault> take(const std::string& method, const std::string& path);

 private:
  static Json toJson(const Fault& f);

  std::mutex mu_;
  std::vector<Fault> armed_;
  double rate_ = 0;
  std::vector<std::string> randomKinds_;
  std::string randomPrefix_ = "/api/";
  std::int64_t slowMs_ = 1500;
  std::mt19937_64 rng_{1};
};

}  // namespace server
