#pragma once
// A stand-in server, a simulated Mac and a paired relay device, for the relay
// benchmarks: the real `quillpost relay run` measured from the outside.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "macsim_fixture.h"
#include "scenario_support.h"
#include "server_fixture.h"
#include "util/json.h"
#include "world_base.h"

namespace qpbench {

class RelayWorld : public qp::scenario::WorldBase {
 public:
  // Exits the program when the server or the simulated Mac cannot be made.
  RelayWorld();

  // Pairs a new device and writes relay.json; without `wake` the relay has no
  // wake channel and learns of new texts on its timer only.
  void pair(bool wake = true);
  // Changes the device's settings at the server, e.g. {"sendIntervalMs":0}.
  void settings(const qp::Json& patch);
  // Queues `count` texts, up to 100 per request.
  void queueTexts(int count, const std::string& text);
  // How many of the account's texts have this status.
  int countStatus(const std::string& status);

  // `quillpost relay run` with the given flags, real timings.
  std::unique_ptr<qp::scenario::Process> startRelay(const std::vector<std::string>& flags);
  // Runs `quillpost send` to one number as a script would; false on failure.
  bool sendWithTool(const std::string& to, const std::string& text);
};

// Waits until done() holds, checking every `every`; false after `bound`.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound,
             std::chrono::milliseconds every = std::chrono::milliseconds(20));

// From /proc: CPU time (user + system), resident memory and threads of a process.
std::chrono::milliseconds cpuTime(pid_t pid);
long residentKiB(pid_t pid);
// Memory only this process holds: Private_Clean + Private_Dirty from
// /proc/PID/smaps_rollup, without the shared libraries' pages; -1 when absent.
long privateKiB(pid_t pid);
long threadCount(pid_t pid);

}  // namespace qpbench
