#include "setup/grant_target.h"

#include "setup/launch_agent.h"
#include "setup/self_path.h"
#include "util/strings.h"

namespace qp {

bool runByLaunchAgent() { return getEnv("XPC_SERVICE_NAME") == kAgentLabel; }

std::string agentProgramPath() {
  auto started = startedExecutablePath();
  if (!started) return {};
  auto resolved = executablePath();
  return resolved ? *resolved : *started;
}

}  // namespace qp
