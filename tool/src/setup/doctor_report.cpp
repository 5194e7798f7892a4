// The doctor's two reports: the stable checks for the Mac app and the text for people.
#include <fmt/format.h>

#include <array>
#include <optional>
#include <sstream>

#include "cli/command.h"
#include "config/build_settings.h"
#include "config/self_path.h"
#include "setup/budget.h"
#include "setup/doctor.h"
#include "util/json_fields.h"
#include "util/strings.h"

namespace qp {
namespace {

constexpr std::chrono::seconds kDoctorBudget{60};

struct StableSlot {
  CheckId id;
  const char* title;
  std::array<const char*, 2> names;  // raw checks folded into it
};

// In the order of CheckId, so a check's slot is where its id says.
constexpr std::array<StableSlot, kStableCheckCount> kStable = {{
    {CheckId::macos, "macOS", {"macOS", nullptr}},
    {CheckId::messages, "Messages app", {"Messages", nullptr}},
    {CheckId::sqlite3, "sqlite3", {"sqlite3", nullptr}},
    {CheckId::chatdb, "Messages database (chat.db)", {"chat.db", "LaunchAgent access"}},
    {CheckId::applescript, "Messages script", {"AppleScript", nullptr}},
    {CheckId::automation, "Permission to control Messages", {"Automation", nullptr}},
    {CheckId::forwarding, "Text Message Forwarding", {"Text Message Forwarding", nullptr}},
    {CheckId::pairing, "Pairing", {"Pairing", "Device token"}},
    {CheckId::server, "Server", {"Server", "Wake channel"}},
    {CheckId::version, "Version", {"Version", nullptr}},
    {CheckId::sending, "Sending", {"Sending", nullptr}},
    {CheckId::relay, "Relay", {"Relay", nullptr}},
    {CheckId::launchagent, "LaunchAgent", {"Old LaunchAgent", "LaunchAgent"}},
}};

constexpr size_t slot(CheckId id) { return static_cast<size_t>(id); }

constexpr bool inIdOrder() {
  for (size_t i = 0; i < kStable.size(); ++i) {
    if (slot(kStable[i].id) != i) return false;
  }
  return true;
}
static_assert(inIdOrder());

// The stable check a raw check folds into; none for a raw check of its own (Quarantine).
std::optional<CheckId> stableIdOf(const std::string& name) {
  for (const StableSlot& s : kStable) {
    for (const char* n : s.names) {
      if (n != nullptr && name == n) return s.id;
    }
  }
  return std::nullopt;
}

std::string statusLabel(CheckStatus status) {
  switch (status) {
    case CheckStatus::ok:
      return "ok  ";
    case CheckStatus::fail:
      return "FAIL";
    case CheckStatus::info:
    case CheckStatus::warn:
      break;
  }
  return std::string(toText(status));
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

template <typename V, RecordOf<StableCheck> R>
void fields(V& v, R& c) {
  v.named("id", c.ID);
  v.named("status", c.Status);
  v.text("title", c.Title);
  v.text("detail", c.Detail);
  v.text("fix", c.Fix, Omit::whenEmpty);
}

Json toJson(const StableCheck& c) { return JsonFieldWriter::write(c); }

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

std::vector<StableCheck> Doctor::stableChecks() const {
  std::array<std::optional<StableCheck>, kStable.size()> folded;
  for (const Check& c : checks_) {
    auto id = stableIdOf(c.Name);
    if (!id) continue;
    auto& s = folded[slot(*id)];
    if (!s) {
      s = StableCheck{*id, c.Status, kStable[slot(*id)].title, c.Detail, c.Fix};
      continue;
    }
    s->Detail += "; " + c.Detail;
    if (c.Status > s->Status) {
      s->Status = c.Status;
      if (!c.Fix.empty()) s->Fix = c.Fix;
    } else if (s->Fix.empty()) {
      s->Fix = c.Fix;
    }
  }
  auto failed = [&](CheckId id) {
    const auto& s = folded[slot(id)];
    return s && s->Status == CheckStatus::fail;
  };
  std::string notChecked;
  if (!folded[slot(CheckId::pairing)] || failed(CheckId::pairing)) {
    notChecked = "not checked: this Mac is not paired with a working token";
  } else if (failed(CheckId::server)) {
    notChecked = "not checked: the server is not reachable";
  } else {
    notChecked = "not checked: the server could not be asked";
  }
  std::vector<StableCheck> out;
  for (size_t i = 0; i < kStable.size(); ++i) {
    StableCheck s;
    if (folded[i]) {
      s = *folded[i];
    } else {
      s = {kStable[i].id, CheckStatus::info, kStable[i].title, "not checked", ""};
      if (s.ID == CheckId::forwarding) {
        s.Detail = "can't tell: chat.db is not readable, so there is no way to see whether SMS reach this Mac";
        s.Fix = "Fix the chat.db check first.";
      } else if (s.ID == CheckId::version || s.ID == CheckId::sending) {
        s.Detail = notChecked;
      }
    }
    if (s.Status == CheckStatus::ok) s.Fix.clear();
    out.push_back(std::move(s));
  }
  return out;
}

int Doctor::print(std::ostream& out) const {
  out << fmt::format("Quillpost relay doctor (quillpost {})\n\n", kVersion);
  size_t warnings = 0, failures = 0;
  for (const Check& c : checks_) {
    out << fmt::format("  {}  {:<24} {}\n", statusLabel(c.Status), c.Name, c.Detail);
    if (!c.Fix.empty() && c.Status != CheckStatus::ok) out << fmt::format("        {:<24} Fix: {}\n", "", c.Fix);
    if (c.Status == CheckStatus::warn) ++warnings;
    if (c.Status == CheckStatus::fail) ++failures;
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
  Doctor d(app.env);
  {
    Budget budget(kDoctorBudget);
    d.run(budget.token());
  }
  std::ostringstream text;
  int textExit = d.print(text);
  Json checks = Json::array();
  int problems = 0;
  for (const auto& s : d.stableChecks()) {
    if (s.Status == CheckStatus::fail) ++problems;
    checks.push_back(toJson(s));
  }
  Json report = Json::object();
  report["checks"] = std::move(checks);
  report["problems"] = problems;
  // The report is the answer in either form; only the text's exit code says whether a check failed.
  return Report{.json = std::move(report), .text = text.str(), .line = true, .textExit = textExit};
}

}  // namespace qp
