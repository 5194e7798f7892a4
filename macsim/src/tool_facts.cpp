// The fact tools: each prints a real macOS output chosen by the scenario.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <thread>

#include "responsible.h"
#include "tools.h"

namespace macsim {
namespace {

bool has(const std::vector<std::string>& a, std::string_view w) {
  for (const auto& x : a) {
    if (x == w) return true;
  }
  return false;
}

// A data file named by the scenario, restricted to one family of fixtures.
bool printFixture(const std::string& family, const std::string& name) {
  if (!name.starts_with(family)) return false;
  std::string text = readDataFile(name + ".txt");
  if (text.empty()) return false;
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (text.back() != '\n') std::fputc('\n', stdout);
  return true;
}

int majorOf(const std::string& v) {
  try {
    return std::stoi(v);
  } catch (...) {
    return 0;
  }
}

}  // namespace

int runSwVers(ToolContext& ctx) {
  Scenario sc = Scenario::load(ctx.files.scenario());
  std::string version = sc.str("macOSVersion", "14.5");
  std::string build = sc.str("macOSBuild", "23F79");
  if (version.empty()) return 1;
  std::string name = majorOf(version) >= 11 ? "macOS" : "Mac OS X";
  const auto& a = ctx.args;
  if (has(a, "-productVersion")) return std::printf("%s\n", version.c_str()), 0;
  if (has(a, "-buildVersion")) return std::printf("%s\n", build.c_str()), 0;
  if (has(a, "-productName")) return std::printf("%s\n", name.c_str()), 0;
  // Single tabs up to 10.x, double tabs from 11 on (data/sw_vers-*.txt).
  const char* tab = majorOf(version) >= 11 ? "\t\t" : "\t";
  std::printf("ProductName:%s%s\nProductVersion:%s%s\nBuildVersion:%s%s\n", tab, name.c_str(), tab,
              version.c_str(), tab, build.c_str());
  return 0;
}

int runScutil(ToolContext& ctx) {
  const auto& a = ctx.args;
  if (a.size() != 2 || a[0] != "--get") {
    std::fprintf(stderr, "usage: scutil --get pref\n");
    return 1;
  }
  Scenario sc = Scenario::load(ctx.files.scenario());
  const char* key = a[1] == "ComputerName"    ? "computerName"
                    : a[1] == "LocalHostName" ? "localHostName"
                    : a[1] == "HostName"      ? "hostName"
                                              : nullptr;
  std::string def = a[1] == "ComputerName" ? "Frankie's MacBook Pro" : a[1] == "LocalHostName" ? "Frankies-MacBook-Pro" : "";
  // data/scutil-get-HostName-not-set.txt: an unset name. scutil's prefs.c
  // prints it to standard error and exits 1.
  if (!key || sc.isNull(key) || sc.str(key, def).empty()) {
    std::fprintf(stderr, "%s: not set\n", a[1].c_str());
    return 1;
  }
  std::printf("%s\n", sc.str(key, def).c_str());
  return 0;
}

int runPmset(ToolContext& ctx) {
  if (!has(ctx.args, "-g") || !has(ctx.args, "batt")) {
    std::fprintf(stderr, "Usage: pmset -g batt\n");
    return 1;
  }
  Scenario sc = Scenario::load(ctx.files.scenario());
  return printFixture("pmset-batt-", sc.str("battery", "pmset-batt-charging")) ? 0 : 1;
}

int runRoute(ToolContext& ctx) {
  if (!has(ctx.args, "get")) {
    std::fprintf(stderr, "usage: route [-n] get default\n");
    return 64;
  }
  Scenario sc = Scenario::load(ctx.files.scenario());
  // route.c warns on standard error when the kernel has no such route, and
  // "get" exits 0 whatever the answer (data/route-get-default-none.txt).
  if (sc.isNull("route") || sc.str("route", "") == "none") {
    std::string text = readDataFile("route-get-default-none.txt");
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 0;
  }
  return printFixture("route-get-", sc.str("route", "route-get-default-en0")) ? 0 : 1;
}

int runNetworksetup(ToolContext& ctx) {
  if (!has(ctx.args, "-listallhardwareports")) {
    std::fprintf(stderr, "networksetup: only -listallhardwareports is available here\n");
    return 1;
  }
  Scenario sc = Scenario::load(ctx.files.scenario());
  return printFixture("networksetup-listallhardwareports", sc.str("hardwarePorts", "networksetup-listallhardwareports-2020"))
             ? 0
             : 1;
}

int runSysctl(ToolContext& ctx) {
  Scenario sc = Scenario::load(ctx.files.scenario());
  nlohmann::json values = {{"hw.model", "MacBookPro18,3"},
                           {"kern.osproductversion", sc.str("macOSVersion", "14.5")},
                           {"hw.ncpu", 10}};
  if (sc.json().contains("sysctl") && sc.json()["sysctl"].is_object()) values.update(sc.json()["sysctl"]);
  bool bare = has(ctx.args, "-n");
  int status = 0;
  for (const auto& a : ctx.args) {
    if (a.starts_with("-")) continue;
    if (!values.contains(a) || values[a].is_null() || values[a] == "") {
      std::fprintf(stderr, "sysctl: unknown oid '%s'\n", a.c_str());
      status = 1;
      continue;
    }
    std::string v = values[a].is_string() ? values[a].get<std::string>() : values[a].dump();
    if (bare) std::printf("%s\n", v.c_str());
    else std::printf("%s: %s\n", a.c_str(), v.c_str());
  }
  return status;
}

int runXattr(ToolContext& ctx) {
  const auto& a = ctx.args;
  bool print = has(a, "-p"), remove = has(a, "-d");
  std::vector<std::string> rest;
  for (const auto& x : a) {
    if (!x.starts_with("-")) rest.push_back(x);
  }
  if ((!print && !remove) || rest.size() != 2) {
    std::fprintf(stderr, "usage: xattr -p attr_name file | xattr -d attr_name file\n");
    return 2;
  }
  const std::string& attr = rest[0];
  const std::string& file = rest[1];
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    std::fprintf(stderr, "xattr: No such file: %s\n", file.c_str());
    return 1;
  }
  ScenarioLock lock(ctx.files.scenarioLock());
  Scenario sc = Scenario::load(ctx.files.scenario());
  bool flagged = attr == "com.apple.quarantine" && sc.flag("quarantined", false);
  if (!flagged) {
    std::fprintf(stderr, "xattr: %s: No such xattr: %s\n", file.c_str(), attr.c_str());
    return 1;
  }
  if (remove) {
    sc.json()["quarantined"] = false;
    if (lock.held()) saveScenario(ctx.files.scenario(), sc.json());
    return 0;
  }
  // flags;hex time;agent;event UUID, as Safari writes it.
  std::printf("%s\n", sc.str("quarantineValue", "0083;66a1f2b0;Safari;").c_str());
  return 0;
}

int runOpen(ToolContext& ctx) {
  // open -g -j -b com.apple.MobileSMS (hidden, in the background).
  std::error_code ec;
  bool present = std::filesystem::is_directory(ctx.files.root / "System/Applications/Messages.app", ec) ||
                 std::filesystem::is_directory(ctx.files.root / "Applications/Messages.app", ec);
  bool wantsMessages = has(ctx.args, "com.apple.MobileSMS") || has(ctx.args, "Messages");
  if (!wantsMessages || !present) {
    std::fprintf(stderr, "Unable to find application named '%s'\n", ctx.args.empty() ? "" : ctx.args.back().c_str());
    return 1;
  }
  ScenarioLock lock(ctx.files.scenarioLock());
  Scenario sc = Scenario::load(ctx.files.scenario());
  if (!sc.flag("messagesRunning", true) && sc.flag("messagesLaunches", true)) {
    sc.json()["messagesRunning"] = true;
    if (lock.held()) saveScenario(ctx.files.scenario(), sc.json());
  }
  return 0;
}

// How long the user takes to answer the first prompt, in milliseconds; the
// question blocks that long, as the real call does while its prompt is up.
constexpr std::int64_t kLongestPromptMs = 120000;

// Stand-in for the Apple Events permission question, which has no command
// on macOS: prints the status AEDeterminePermissionToAutomateTarget would
// return for Messages. "running" prints whether Messages runs.
int runAutomationQuery(ToolContext& ctx) {
  std::string what = ctx.args.empty() ? "check" : ctx.args[0];
  if (what != "check" && what != "ask" && what != "running") {
    std::fprintf(stderr, "usage: aedetermine check|ask|running\n");
    return 64;
  }
  Responsible who = responsibleProgram(ctx.files);
  if (what == "ask") {
    // The prompt is up: wait for the user without holding the scenario.
    Scenario peek = Scenario::load(ctx.files.scenario());
    std::int64_t promptMs = peek.num("automationPromptMs", 0);
    if (peek.flag("messagesRunning", true) && automationState(peek, who) == "notAsked" && promptMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(promptMs, kLongestPromptMs)));
  }
  ScenarioLock lock(ctx.files.scenarioLock());
  Scenario sc = Scenario::load(ctx.files.scenario());
  bool running = sc.flag("messagesRunning", true);
  if (what == "running") return std::printf("%s\n", running ? "true" : "false"), 0;
  if (!running) return std::printf("-600\n"), 0;  // procNotFound
  std::string state = automationState(sc, who);
  if (state == "notAsked" && what == "ask") {
    state = sc.str("automationAnswer", "allow") == "allow" ? "granted" : "denied";
    storeAutomation(sc, who, state);
    if (lock.held()) saveScenario(ctx.files.scenario(), sc.json());
  }
  // macOS 10.14 answered a check without a prompt with "would require
  // consent" (-1744) even after the user had refused, and -1743 only to a
  // question that may prompt (Open Radar 44049802).
  if (state == "denied" && what == "check" && sc.flag("automationQuietDenial", false)) return std::printf("-1744\n"), 0;
  int status = state == "granted" ? 0 : state == "denied" ? -1743 : state == "notAsked" ? -1744 : -1708;
  std::printf("%d\n", status);
  return 0;
}

}  // namespace macsim
