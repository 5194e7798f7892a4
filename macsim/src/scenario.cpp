#include "scenario.h"

#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "sim_root.h"

namespace macsim {

std::optional<nlohmann::json> parseJsonLenient(const std::string& text) {
  // nlohmann rejects invalid UTF-8 in strings, so repair the bytes first.
  std::string clean;
  clean.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
    if (ok && len == 2) ok = c >= 0xC2;
    if (ok && len == 3) {
      unsigned cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6);
      ok = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
    }
    if (ok && len == 4) {
      unsigned cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12);
      ok = cp >= 0x10000 && cp <= 0x10FFFF;
    }
    if (ok) {
      clean.append(text, i, len);
      i += len;
    } else {
      clean += "\xEF\xBF\xBD";
      ++i;
    }
  }
  auto j = nlohmann::json::parse(clean, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::string dumpJson(const nlohmann::json& j, int indent) {
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

Scenario Scenario::load(const std::filesystem::path& file) {
  std::string text;
  if (!readFile(file, text)) return Scenario();
  auto j = parseJsonLenient(text);
  return j ? Scenario(std::move(*j)) : Scenario();
}

std::string Scenario::strOf(const nlohmann::json& o, const char* key, const std::string& def) {
  if (!o.is_object()) return def;
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return def;
  return it->get<std::string>();
}

std::int64_t Scenario::numOf(const nlohmann::json& o, const char* key, std::int64_t def) {
  if (!o.is_object()) return def;
  auto it = o.find(key);
  if (it == o.end()) return def;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) return static_cast<std::int64_t>(it->get<double>());
  if (it->is_string()) {
    try {
      return std::stoll(it->get<std::string>());
    } catch (...) {
      return def;
    }
  }
  return def;
}

bool Scenario::flagOf(const nlohmann::json& o, const char* key, bool def) {
  if (!o.is_object()) return def;
  auto it = o.find(key);
  if (it == o.end() || !it->is_boolean()) return def;
  return it->get<bool>();
}

ScenarioLock::ScenarioLock(const std::filesystem::path& lockFile) {
  fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return;
  // Bounded: the holders are short-lived stand-ins; give up after 10 s.
  for (int i = 0; i < 1000; ++i) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(fd_);
  fd_ = -1;
}

ScenarioLock::~ScenarioLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool saveScenario(const std::filesystem::path& file, const nlohmann::json& j) {
  return writeFileAtomic(file, dumpJson(j, 2) + "\n");
}

}  // namespace macsim
