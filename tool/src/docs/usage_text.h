#pragma once
// A usage page read back into its parts: the synopsis after "Usage:", its
// paragraphs, and its headed lists ("Flags:", "Examples:"). The manual pages
// and shell completions are built from the same pages `help` prints.

#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.h"

namespace qp {

struct UsageSection {
  std::string heading{};             // "Flags", "Examples"; empty for a paragraph
  std::vector<std::string> lines{};  // a paragraph's lines trimmed; a list's as written, less its indent
};

struct UsageText {
  std::vector<std::string> synopsis{};  // one form of the command a line
  std::vector<UsageSection> sections{};
};

[[nodiscard]] UsageText parseUsage(std::string_view text);

// The section under heading, or null.
[[nodiscard]] const UsageSection* findSection(const UsageText& usage, std::string_view heading);

// One row of a flags list.
struct FlagRow {
  std::string name{};                      // without its dashes
  std::string value{};                     // the value's name ("URL"); empty for a boolean
  std::vector<std::string> description{};  // its lines
};

// The rows of a flags list. A flag in specs takes the word after it as its
// value's name exactly when it takes a value; any other flag when that word
// is in capitals ("--home DIR").
[[nodiscard]] std::vector<FlagRow> flagRows(const UsageSection& section, const std::vector<FlagSpec>& specs);

// The rows of a list of names and descriptions ("QUILLPOST_HOME   Same as --home").
struct NameRow {
  std::string name{};
  std::string description{};
};
[[nodiscard]] std::vector<NameRow> nameRows(const UsageSection& section);

}  // namespace qp
