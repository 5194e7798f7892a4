#pragma once
// Where every per-user file lives, for one run.

#include <string>

#include "util/error.h"

namespace qp {

struct Env {
  std::string Home;
  std::string ConfigDir;
  std::string ChatDB;
  bool RealHome = false;
  bool defaultConfigDir = false;
  // The settings folder is the one of a system other than macOS, under
  // $XDG_CONFIG_HOME; only then are the settings of a macOS layout brought over.
  bool xdgConfigDir = false;
  // Why the locations are unknown (no home folder), empty when they are known.
  // Help and usage errors still work; a command that gets past its flags stops
  // with this.
  std::string unknownBecause;

  [[nodiscard]] std::string cliConfigPath() const { return ConfigDir + "/config.json"; }
  [[nodiscard]] std::string relayConfigPath() const { return ConfigDir + "/relay.json"; }
  [[nodiscard]] std::string relayStatePath() const { return ConfigDir + "/relay-state.json"; }
  [[nodiscard]] std::string relayLockPath() const { return ConfigDir + "/relay.lock"; }
  [[nodiscard]] std::string logDir() const { return Home + "/Library/Logs/Quillpost"; }
  [[nodiscard]] std::string launchAgentPath() const { return Home + "/Library/LaunchAgents/app.quillpost.relay.plist"; }
  [[nodiscard]] std::string legacyConfigDir() const { return Home + "/Library/Application Support/Ferrylink"; }
  // Where macOS keeps the settings; on other systems, brought over from once.
  [[nodiscard]] std::string macConfigDir() const { return Home + "/Library/Application Support/Quillpost"; }
  [[nodiscard]] std::string legacyLaunchAgentPath() const {
    return Home + "/Library/LaunchAgents/app.ferrylink.relay.plist";
  }
};

// Builds the locations from the --home value and the environment.
[[nodiscard]] Result<Env> newEnv(const std::string& homeFlag);

// Lexically cleaned path: redundant separators and dot segments removed.
[[nodiscard]] std::string cleanPath(const std::string& path);
[[nodiscard]] Result<std::string> absolutePath(const std::string& path);

}  // namespace qp
