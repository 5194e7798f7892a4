#pragma once
// config.json, the server rules and the move from the former product's settings.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/env.h"
#include "util/error.h"
#include "util/json.h"
#include "util/json_shape.h"

namespace qp {

struct CLIConfig {
  std::string Server;
  std::string APIKey;
};

[[nodiscard]] Json toJson(const CLIConfig& c);
[[nodiscard]] CLIConfig cliConfigFromJson(const Json& j);
// What config.json must look like to be read.
[[nodiscard]] const JsonShape& cliConfigShape();

[[nodiscard]] std::string currentServer(const std::string& address);
[[nodiscard]] Result<std::string> normalizeServer(const std::string& address);

struct LoadedCLIConfig {
  std::string Server;
  std::string APIKey;
  // Where each came from: "--server", "QUILLPOST_SERVER", "config.json" or
  // "default"; "QUILLPOST_API_KEY" or "config.json" (empty without a key).
  std::string ServerSource;
  std::string APIKeySource;
};
// Whether a key can go into a header as it is: no white space and no control
// character anywhere in it (a line break would end the header early).
[[nodiscard]] bool keyFitsAHeader(std::string_view key);
// On a normalisation error the raw server and key still come back beside the
// error; an address from QUILLPOST_SERVER is named as the error's source.
[[nodiscard]] Result<LoadedCLIConfig> loadCLIConfig(const Env& env, const std::string& serverFlag,
                                                    LoadedCLIConfig* rawOnError = nullptr);
[[nodiscard]] Result<CLIConfig> readCLIConfig(const Env& env);
[[nodiscard]] Status saveCLIConfig(const Env& env, const CLIConfig& c);

// Brings over the former product's settings once; returns the names moved.
[[nodiscard]] Result<std::vector<std::string>> migrateLegacyConfig(const Env& env,
                                                                   std::vector<std::string>* movedOnError = nullptr);

}  // namespace qp
