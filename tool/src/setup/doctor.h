#pragma once
// `relay doctor`: every check the relay needs, each with a fix. Raw checks
// carry texts for people; the JSON report folds them into thirteen stable
// checks with fixed ids so the Mac app can rely on the list.

#include <ostream>
#include <string>
#include <vector>

#include "api/records.h"
#include "config/env.h"
#include "relay/relay_config.h"
#include "setup/doctor_check.h"
#include "util/json.h"
#include "util/stop_token.h"

namespace qp {

struct Check {
  std::string Name;  // display name, also the key for folding
  CheckStatus Status = CheckStatus::info;
  std::string Detail;
  std::string Fix;  // empty when there is nothing to do
};

struct StableCheck {
  CheckId ID = CheckId::macos;
  CheckStatus Status = CheckStatus::info;
  std::string Title;
  std::string Detail;
  std::string Fix;  // left out of the JSON when empty
};

[[nodiscard]] Json toJson(const StableCheck& c);

class Doctor {
 public:
  explicit Doctor(Env env) : env_(std::move(env)) {}

  // Makes every raw check in order within the whole run's budget.
  void run(StopToken budget);
  void add(std::string name, CheckStatus status, std::string detail, std::string fix = {});
  // Version and Sending, from a check-in reply.
  void remoteSwitches(const SyncResponse& reply);

  [[nodiscard]] const std::vector<Check>& checks() const { return checks_; }
  [[nodiscard]] std::vector<StableCheck> stableChecks() const;
  // The human report; returns the exit code (1 when any raw check failed).
  int print(std::ostream& out) const;

 private:
  void checkServerAndToken(StopToken budget, bool configLoaded, const RelayConfig* cfg);
  Env env_;
  std::vector<Check> checks_;
};

// The Full Disk Access fix for the way quillpost runs: the application when it
// runs from inside a bundle, else the terminal and the binary's path.
[[nodiscard]] std::string fdaTargets();
// The same for a given resolved executable path and TERM_PROGRAM value.
[[nodiscard]] std::string fdaTargetsFor(const std::string& executable, const std::string& termProgram);
// The program whose grant a run of the doctor shows: the application for a
// run from inside its bundle, else the terminal named by TERM_PROGRAM.
[[nodiscard]] std::string grantHolderFor(const std::string& executable, const std::string& termProgram);

}  // namespace qp
