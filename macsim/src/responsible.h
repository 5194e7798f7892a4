#pragma once
// Privacy grants per program. macOS holds one program responsible for every
// run: the terminal app for a command typed in it, the job's own program for
// a launchd job, the application for the programs it starts. Full Disk Access
// and Automation are granted to that program, not to the tool that asks.

#include <nlohmann/json.hpp>
#include <string>

#include "scenario.h"
#include "sim_root.h"

namespace macsim {

struct Responsible {
  std::string kind;  // "terminal", "launchAgent" or "app"
  std::string path;  // the job's program or the application bundle; empty for the terminal
};

// The program responsible for this run. launchd gives the jobs it starts
// XPC_SERVICE_NAME set to their label (a terminal has "0" or none); the job's
// program is then read from the loaded jobs. Otherwise a process above this
// one inside "X.app/Contents/" makes X.app responsible; else the terminal.
Responsible responsibleProgram(const RootFiles& files);

// The grant `key` ("fullDiskAccess" or "automation") for `who`: the entry
// of "grants" under the program's path, then under its kind, then the
// scenario's top-level key (every program); null when none says.
const nlohmann::json* grantFor(const Scenario& sc, const Responsible& who, const char* key);

bool hasFullDiskAccess(const Scenario& sc, const Responsible& who);
// "granted", "denied" or "notAsked".
std::string automationState(const Scenario& sc, const Responsible& who);
// Stores the user's answer where the program's grant lives: its "grants"
// entry when it has one, else the top-level key.
void storeAutomation(Scenario& sc, const Responsible& who, const std::string& state);

}  // namespace macsim
