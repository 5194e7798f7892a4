// The doctor's two reports: the stable checks for the Mac app and the text for people.
#include <fmt/format.h>

#include <array>
#include <sstream>

#include "cli/command.h"
#include "config/build_settings.h"
#include "config/self_path.h"
#include "setup/budget.h"
#include "setup/doctor.h"
#include "util/strings.h"

namespace qp {
namespace {

constexpr std::chrono::seconds kDoctorBudget{60};

struct stableSlot {
  const char* id;
  const char* title;
  std::array<const char*, 2> names;  // raw checks folded into it
};

constexpr std::array<stableSlot, 13> kStable = {{
    {"macos", "macOS", {"macOS", nullptr}},
    {"messages", "Messages app", {"Messages", nullptr}},
    {"sqlite3", "sqlite3", {"sqlite3", nullptr}},
    {"chatdb", "Messages database (chat.db)", {"chat.db", "LaunchAgent access"}},
    {"applescript", "Messages script", {"AppleScript", nullptr}},
    {"automation", "Permission to control Messages", {"Automation", nullptr}},
    {"forwarding", "Text Message Forwarding", {"Text Message Forwarding", nullptr}},
    {"pairing", "Pairing", {"Pairing", "Device token"}},
    {"server", "Server", {"Server", "Wake channel"}},
    {"version", "Version", {"Version", nullptr}},
    {"sending", "Sending", {"Sending", nullptr}},
    {"relay", "Relay", {"Relay", nullptr}},
    {"launchagent", "LaunchAgent", {"Old LaunchAgent", "LaunchAgent"}},
}};

int slotOf(const std::string& name) {
  for (size_t i = 0; i < kStable.size(); ++i) {
    for (const char* n : kStable[i].names) {
      if (n != nullptr && name == n) return static_cast<int>(i);
    }
  }
  return -1;
}

std::string statusLabel(const std::string& status) {
  if (status == "ok") return "ok  ";
  if (status == "fail") return "FAIL";
  return status;
}

std::string counted(size_t n, const char* word) {
  if (n == 1) return std::string("1 ") + word;
  return fmt::format("{} {}s", n, word);
}

std::string terminalName(const std::string& termProgram) {
  static constexpr std::array<std::pair<const char*, const char*>, 6> kTerminals = {{
      {"Apple_Terminal", "Terminal"},
      {"iTerm.app", "iTerm"},
      {"vscode", "Visual Studio Code"},
      {"WarpTerminal", "Warp"},
      {"ghostty", "Ghostty"},
      {"WezTerm", "WezTerm"},
  }};
  for (const auto& [key, name] : kTerminals) {
    if (termProgram == key) return name;
  }
  return "your terminal app";
}

}  // namespace

std::string relayDoctorUsage() {
  return "Usage: quillpost relay doctor [--json]\n"
         "\n"
         "Checks everything the relay needs and prints a fix for each problem:\n"
         "macOS, Messages, chat.db access (Full Disk Access), sqlite3, the AppleScript,\n"
         "the pairing, the server and the device token. It never sends a text and never\n"
         "opens Messages; the token check is one ordinary check-in with the server.\n"
         "Exit code 0 when nothing failed, 1 otherwise.\n";
}

int statusLevel(const std::string& status) {
  if (status == "ok") return 1;
  if (status == "warn") return 2;
  if (status == "fail") return 3;
  return 0;
}

Json toJson(const stableCheck& c) {
  Json j = Json::object();
  j["id"] = c.ID;
  j["status"] = c.Status;
  j["title"] = c.Title;
  j["detail"] = c.Detail;
  if (!c.Fix.empty()) j["fix"] = c.Fix;
  return j;
}

std::string fdaTargetsFor(const std::string& executable, const std::string& termProgram) {
  constexpr std::string_view kBundleInside = ".app/Contents/";
  if (auto at = executable.find(kBundleInside); at != std::string::npos) {
    std::string bundle = executable.substr(0, at + 4);
    auto slash = bundle.rfind('/');
    std::string name = bundle.substr(slash == std::string::npos ? 0 : slash + 1);
    name.resize(name.size() - 4);
    return fmt::format("System Settings > Privacy & Security > Full Disk Access: turn on {}. Then check again.", name);
  }
  return fmt::format(
      "System Settings > Privacy & Security > Full Disk Access: turn on {} (when you run quillpost by hand) and add {} "
      "(for the LaunchAgent; press + and Cmd-Shift-G to type the path). Then run doctor again.",
      terminalName(termProgram), executable);
}

std::string grantHolderFor(const std::string& executable, const std::string& termProgram) {
  constexpr std::string_view kBundleInside = ".app/Contents/";
  if (auto at = executable.find(kBundleInside); at != std::string::npos) {
    std::string bundle = executable.substr(0, at);
    auto slash = bundle.rfind('/');
    return bundle.substr(slash == std::string::npos ? 0 : slash + 1);
  }
  return terminalName(termProgram);
}

std::string fdaTargets() {
  std::string path;
  if (auto started = startedExecutablePath()) {
    auto resolved = executablePath();
    path = resolved ? *resolved : *started;
  }
  return fdaTargetsFor(path, getEnv("TERM_PROGRAM"));
}

std::vector<stableCheck> doctor::stableChecks() const {
  std::array<std::optional<stableCheck>, kStable.size()> folded;
  for (const check& c : checks_) {
    int slot = slotOf(c.Name);
    if (slot < 0) continue;
    auto& s = folded[static_cast<size_t>(slot)];
    if (!s) {
      s = stableCheck{kStable[static_cast<size_t>(slot)].id, c.Status, kStable[static_cast<size_t>(slot)].title,
                      c.Detail, c.Fix};
      continue;
    }
    s->Detail += "; " + c.Detail;
    if (statusLevel(c.Status) > statusLevel(s->Status)) {
      s->Status = c.Status;
      if (!c.Fix.empty()) s->Fix = c.Fix;
    } else if (s->Fix.empty()) {
      s->Fix = c.Fix;
    }
  }
  auto statusOf = [&](size_t slot) { return folded[slot] ? folded[slot]->Status : std::string(); };
  constexpr size_t kPairing = 7, kServer = 8;
  std::string notChecked;
  if (!folded[kPairing] || statusOf(kPairing) == "fail") {
    notChecked = "not checked: this Mac is not paired with a working token";
  } else if (statusOf(kServer) == "fail") {
    notChecked = "not checked: the server is not reachable";
  } else {
    notChecked = "not checked: the server could not be asked";
  }
  std::vector<stableCheck> out;
  for (size_t i = 0; i < kStable.size(); ++i) {
    stableCheck s;
    if (folded[i]) {
      s = *folded[i];
    } else {
      s = {kStable[i].id, "info", kStable[i].title, "not checked", ""};
      std::string id = kStable[i].id;
      if (id == "forwarding") {
        s.Detail = "can't tell: chat.db is not readable, so there is no way to see whether SMS reach this Mac";
        s.Fix = "Fix the chat.db check first.";
      } else if (id == "version" || id == "sending") {
        s.Detail = notChecked;
      }
    }
    if (s.Status == "ok") s.Fix.clear();
    out.push_back(std::move(s));
  }
  return out;
}

int doctor::print(std::ostream& out) const {
  out << fmt::format("Quillpost relay doctor (quillpost {})\n\n", kVersion);
  size_t warnings = 0, failures = 0;
  for (const check& c : checks_) {
    out << fmt::format("  {}  {:<24} {}\n", statusLabel(c.Status), c.Name, c.Detail);
    if (!c.Fix.empty() && c.Status != "ok") out << fmt::format("        {:<24} Fix: {}\n", "", c.Fix);
    if (c.Status == "warn") ++warnings;
    if (c.Status == "fail") ++failures;
  }
  out << "\n";
  if (failures > 0) {
    out << fmt::format("{} to fix. Fix them and run `quillpost relay doctor` again.\n", counted(failures, "problem"));
  } else if (warnings > 0) {
    out << fmt::format("Ready, with {}.\n", counted(warnings, "warning"));
  } else {
    out << "Everything checks out.\n";
  }
  out.flush();
  return failures > 0 ? 1 : 0;
}

Outcome cmdRelayDoctor(App& app, const Args& args) {
  auto flags = newFlags("relay doctor");
  bool json = false;
  flags->boolFlag("json", &json);
  auto parsed = parseArgs(app, *flags, relayDoctorUsage(), args);
  if (!parsed) return parsed.error();
  doctor d(app.env);
  {
    Budget budget(kDoctorBudget);
    d.run(budget.token());
  }
  std::ostringstream text;
  int textExit = d.print(text);
  Json checks = Json::array();
  int problems = 0;
  for (const auto& s : d.stableChecks()) {
    if (s.Status == "fail") ++problems;
    checks.push_back(toJson(s));
  }
  Json report = Json::object();
  report["checks"] = std::move(checks);
  report["problems"] = problems;
  // The report is the answer in either form; only the text's exit code says whether a check failed.
  return Report{.json = std::move(report), .text = text.str(), .line = true, .textExit = textExit};
}

}  // namespace qp
