#pragma once
// Shell completions for bash, zsh and fish: the commands, relay's commands
// and each command's flags.

#include <string>

#include "docs/command_docs.h"

namespace qp {

[[nodiscard]] std::string bashCompletion(const CommandDocs& docs);
[[nodiscard]] std::string zshCompletion(const CommandDocs& docs);
[[nodiscard]] std::string fishCompletion(const CommandDocs& docs);

}  // namespace qp
