#pragma once
// The tool's commands, each once: the dispatcher, `help`, the usage pages and
// "did you mean" all read these tables.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace qp {

using Handler = Outcome (*)(App& app, const Args& args);

// The heading a command is listed under on the general usage page.
enum class Section { texts, relay, other };

struct Command {
  std::string_view name{};
  std::string_view operands{};  // after the name on the usage pages, e.g. "<CODE>"
  std::string_view summary{};   // its line on the page that lists its table
  // A relay command's line on the general usage page, which says it shorter.
  std::string_view overview{};
  Section section = Section::texts;
  bool json = false;                 // takes --json
  std::string (*usage)() = nullptr;  // its own usage text; none for version and help
  // Null for help, which the dispatcher answers itself.
  Handler run = nullptr;
  // Runs before the home folder is looked at, so it moves no settings.
  bool beforeHome = false;
  // The commands under this one (relay's), listed in its place on the general page.
  std::span<const Command> (*subcommands)() = nullptr;
  // Keeps working after its output may have gone away, so the dispatcher
  // does not end it with a check of standard output.
  bool longRunning = false;
  // "Did you mean" tries names from the lowest rank up and keeps the first of
  // equally close ones, so ties resolve the same whatever the page order.
  int suggestRank = 0;
};

// The top-level commands, in the order of the general usage page.
[[nodiscard]] std::span<const Command> commands();
// The commands under `relay`, in the order of its usage page.
[[nodiscard]] std::span<const Command> relayCommands();

[[nodiscard]] const Command* findCommand(std::span<const Command> table, std::string_view name);
// The names in the order "did you mean" tries them.
[[nodiscard]] std::vector<std::string> suggestionNames(std::span<const Command> table);

}  // namespace qp
