#pragma once
// The text commands' way to the server: the saved or environment API key,
// and the "not set up" answer without one.

#include <string>

#include "api/client.h"
#include "cli/command.h"

namespace qp {

struct ServerAccess {
  Client client;
  std::string server;
  std::string apiKey;
  std::string serverSource;  // as LoadedCLIConfig says
  std::string apiKeySource;
};

// Loads config.json and the environment; without a usable key the command
// ends not set up (exit 78), with a settings error it ends failed.
[[nodiscard]] Step<ServerAccess> apiClient(const App& app, const std::string& serverFlag);

}  // namespace qp
