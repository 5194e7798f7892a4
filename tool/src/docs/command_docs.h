#pragma once
// Everything the manual pages and shell completions say, gathered from the
// command table, the usage pages and the flags each command defines.

#include <string>
#include <vector>

#include "cli/command_table.h"
#include "docs/usage_text.h"
#include "util/error.h"

namespace qp {

struct FlagDoc {
  std::string name{};         // without its dashes
  std::string value{};        // the value's name, or empty for a flag without a value
  std::string description{};  // its lines, joined by newlines; may be empty
};

// A command as it is typed: "send", "relay pair".
struct CommandDoc {
  std::string words{};
  const Command* row = nullptr;
  UsageText usage{};  // empty for version and help, which have no page of their own
  std::vector<FlagDoc> flags{};
};

struct CommandDocs {
  UsageText general;                 // the general usage page
  UsageText relay;                   // relay's own page
  std::vector<FlagDoc> globalFlags;  // --home, --json
  std::vector<CommandDoc> commands;  // every command, relay's in its place, in the general page's order
};

// Runs each command with --help to learn its flags, so what is documented is
// what the command parses. Fails when a command does not answer --help with
// its usage page.
[[nodiscard]] Result<CommandDocs> gatherCommandDocs();

}  // namespace qp
