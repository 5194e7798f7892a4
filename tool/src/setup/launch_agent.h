#pragma once
// The per-user launchd job that runs `quillpost relay run` at login, and the
// clean-up of the former product's job. launchctl is only ever called when the
// run works in the user's real home folder.

#include <optional>
#include <string>
#include <vector>

#include "config/env.h"
#include "mac/service.h"
#include "util/error.h"
#include "util/stop_token.h"

namespace qp {

inline constexpr const char* kAgentLabel = "app.quillpost.relay";
inline constexpr const char* kLegacyAgentLabel = "app.ferrylink.relay";

// "gui/" and this user's numeric id.
[[nodiscard]] std::string guiDomain();
[[nodiscard]] std::string agentJob();  // guiDomain() + "/" + label

struct LaunchctlResult {
  std::string out;           // standard output and error, trimmed
  std::optional<Error> err;  // it did not start, or it exited non-zero
  int exitCode = -1;         // launchctl's exit status when it exited
};
[[nodiscard]] LaunchctlResult launchctl(const std::vector<std::string>& args, StopToken stop = {});

[[nodiscard]] std::string agentLogPath(const Env& env);
// The property list for launchd; every string value is XML-escaped.
[[nodiscard]] std::string launchAgentPlist(const Env& env, const std::string& executable, Service service);

struct InstalledAgent {
  std::string plistPath;
  std::string logPath;
  bool loaded = false;
  std::string note;  // why it was not loaded, when it was not
};
// Writes the job, checks it with plutil and (in the real home) loads it.
[[nodiscard]] Result<InstalledAgent> installLaunchAgent(const Env& env, const std::string& executable, Service service,
                                                        StopToken stop = {});

struct RemovedAgent {
  bool removed = false;
  std::string note;
};
[[nodiscard]] Result<RemovedAgent> uninstallLaunchAgent(const Env& env);

// Restarts an installed job so it reads new settings; false when there is
// none, when the home is not the real one, or when launchd refused.
[[nodiscard]] bool restartAgentIfInstalled(const Env& env, StopToken stop = {});

struct AgentStatus {
  bool loaded = false;
  std::string state;  // launchd's "state = " value; empty when it gave none
};
[[nodiscard]] AgentStatus agentLoaded();

// Unloads and deletes the former product's job; false when there was none.
[[nodiscard]] Result<bool> removeLegacyAgent(const Env& env);

}  // namespace qp
