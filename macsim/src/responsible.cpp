#include "responsible.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace macsim {
namespace {

constexpr std::string_view kBundleInside = ".app/Contents/";

// The parent of `pid` from /proc; 0 when it cannot be read.
pid_t parentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  long ppid = 0;
  rest >> state >> ppid;
  return static_cast<pid_t>(ppid);
}

std::string executableOf(pid_t pid) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::string() : p.string();
}

std::string launchdProgram(const RootFiles& files, const std::string& label) {
  std::string text;
  if (!readFile(files.launchd(), text)) return {};
  auto jobs = parseJsonLenient(text);
  if (!jobs || !jobs->is_object()) return {};
  for (const auto& [key, job] : jobs->items()) {
    auto slash = key.rfind('/');
    if (slash == std::string::npos || key.compare(slash + 1, std::string::npos, label) != 0) continue;
    const auto& program = job.is_object() ? job.value("program", nlohmann::json::array()) : nlohmann::json();
    if (program.is_array() && !program.empty() && program[0].is_string()) return program[0].get<std::string>();
  }
  return {};
}

}  // namespace

Responsible responsibleProgram(const RootFiles& files) {
  const char* service = std::getenv("XPC_SERVICE_NAME");
  std::string label = service ? service : "";
  if (!label.empty() && label != "0" && !label.starts_with("application.")) {
    return {"launchAgent", launchdProgram(files, label)};
  }
  pid_t pid = ::getppid();
  for (int depth = 0; pid > 1 && depth < 64; ++depth, pid = parentOf(pid)) {
    std::string exe = executableOf(pid);
    if (auto at = exe.find(kBundleInside); at != std::string::npos) return {"app", exe.substr(0, at + 4)};
  }
  return {"terminal", ""};
}

const nlohmann::json* grantFor(const Scenario& sc, const Responsible& who, const char* key) {
  const auto& j = sc.json();
  if (auto grants = j.find("grants"); grants != j.end() && grants->is_object()) {
    for (const std::string& name : {who.path, who.kind}) {
      if (name.empty()) continue;
      auto entry = grants->find(name);
      if (entry == grants->end() || !entry->is_object()) continue;
      if (auto value = entry->find(key); value != entry->end() && !value->is_null()) return &*value;
    }
  }
  if (auto value = j.find(key); value != j.end() && !value->is_null()) return &*value;
  return nullptr;
}

bool hasFullDiskAccess(const Scenario& sc, const Responsible& who) {
  const auto* grant = grantFor(sc, who, "fullDiskAccess");
  return grant == nullptr || !grant->is_boolean() || grant->get<bool>();
}

std::string automationState(const Scenario& sc, const Responsible& who) {
  const auto* grant = grantFor(sc, who, "automation");
  return grant != nullptr && grant->is_string() ? grant->get<std::string>() : std::string("granted");
}

void storeAutomation(Scenario& sc, const Responsible& who, const std::string& state) {
  auto& j = sc.json();
  if (auto grants = j.find("grants"); grants != j.end() && grants->is_object()) {
    for (const std::string& name : {who.path, who.kind}) {
      if (name.empty()) continue;
      auto entry = grants->find(name);
      if (entry != grants->end() && entry->is_object() && entry->contains("automation")) {
        (*entry)["automation"] = state;
        return;
      }
    }
  }
  j["automation"] = state;
}

}  // namespace macsim
