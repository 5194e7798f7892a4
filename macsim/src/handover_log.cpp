#include "handover_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

#include "scenario.h"
#include "sim_root.h"

namespace macsim {

std::string isoNow() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

bool appendHandover(const std::filesystem::path& log, const SendRequest& req, const std::string& outcome) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["service"] = req.service;
  j["recipient"] = req.recipient;
  j["text"] = req.text;
  j["at"] = isoNow();
  j["outcome"] = outcome;
  std::string line = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return ok;
}

std::vector<Handover> readHandovers(const std::filesystem::path& log) {
  std::vector<Handover> out;
  std::string content;
  if (!readFile(log, content)) return out;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    auto j = parseJsonLenient(line);
    if (!j || !j->is_object()) continue;
    out.push_back({Scenario::strOf(*j, "service", ""), Scenario::strOf(*j, "recipient", ""),
                   Scenario::strOf(*j, "text", ""), Scenario::strOf(*j, "at", ""),
                   Scenario::strOf(*j, "outcome", "")});
  }
  return out;
}

}  // namespace macsim
