#pragma once
// launchd's side of a loaded job: the record kept in macsim/launchd.json, the
// teardown window that follows a bootout, and the program's runs with the
// restarts KeepAlive and ThrottleInterval ask for.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "plist_xml.h"
#include "sim_root.h"

namespace macsim {

std::int64_t nowMs();

// The job's record as bootstrap stores it, from its property list.
nlohmann::json jobFromPlist(const std::string& path, const PlistNode& plist);

// Whether launchd starts the job again after an exit with this status.
bool restartsAfter(const nlohmann::json& job, int status);

// Drops the jobs whose teardown window has passed; true when one was dropped.
bool dropTornDown(nlohmann::json& jobs, std::int64_t now);
bool tearingDown(const nlohmann::json& job, std::int64_t now);

// Starts a detached supervisor that runs the job's program for real, records
// each exit and restarts it as the job says, at most maxRuns times. It holds
// no descriptor of the caller's, so a caller reading launchctl's output is
// not kept waiting.
void startSupervisor(const RootFiles& files, const std::string& key);

// Stops the job's supervisor and its program (SIGTERM to their group).
void stopSupervisor(const nlohmann::json& job);

}  // namespace macsim
