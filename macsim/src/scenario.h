#pragma once
// The scenario: what the simulated Mac does, written by a test and read by
// every stand-in. Missing keys take the values of a healthy Mac.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace macsim {

class Scenario {
 public:
  Scenario() : j_(nlohmann::json::object()) {}
  explicit Scenario(nlohmann::json j) : j_(j.is_object() ? std::move(j) : nlohmann::json::object()) {}

  // Reads the scenario file; a missing or unreadable file gives the defaults.
  static Scenario load(const std::filesystem::path& file);

  const nlohmann::json& json() const { return j_; }
  nlohmann::json& json() { return j_; }

  std::string str(const char* key, const std::string& def) const { return strOf(j_, key, def); }
  std::int64_t num(const char* key, std::int64_t def) const { return numOf(j_, key, def); }
  bool flag(const char* key, bool def) const { return flagOf(j_, key, def); }
  bool isNull(const char* key) const { return j_.contains(key) && j_[key].is_null(); }

  static std::string strOf(const nlohmann::json& o, const char* key, const std::string& def);
  static std::int64_t numOf(const nlohmann::json& o, const char* key, std::int64_t def);
  static bool flagOf(const nlohmann::json& o, const char* key, bool def);

 private:
  nlohmann::json j_;
};

// Holds the scenario's lock file exclusively while alive, so that a stand-in
// can read, change and write the scenario without losing another's change.
class ScenarioLock {
 public:
  explicit ScenarioLock(const std::filesystem::path& lockFile);
  ~ScenarioLock();
  ScenarioLock(const ScenarioLock&) = delete;
  ScenarioLock& operator=(const ScenarioLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Writes the scenario file whole (pretty, two spaces).
bool saveScenario(const std::filesystem::path& file, const nlohmann::json& j);

// Parses JSON leniently: invalid UTF-8 is tolerated, errors give nothing.
std::optional<nlohmann::json> parseJsonLenient(const std::string& text);

// JSON text that never fails on invalid UTF-8 (replaced by U+FFFD).
std::string dumpJson(const nlohmann::json& j, int indent = -1);

}  // namespace macsim
