#pragma once
// The text commands' way to the server: the saved or environment API key,
// and the "not set up" answer without one.

#include <optional>
#include <string>

#include "api/client.h"
#include "cli/app.h"
#include "cli/exit_code.h"

namespace qp {

struct APIClientResult {
  std::optional<Client> client;  // empty: the command returns code
  std::string server;
  std::string apiKey;
  std::string serverSource;  // as LoadedCLIConfig says
  std::string apiKeySource;
  int code = kExitOk;
};

// Loads config.json and the environment; without a key writes the two
// not-set-up lines and gives kExitNotSetUp; a settings error goes through fail.
[[nodiscard]] APIClientResult apiClient(App& app, const std::string& serverFlag);

}  // namespace qp
