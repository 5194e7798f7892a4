#include "docs/command_docs.h"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

#include "cli/usage.h"
#include "util/strings.h"

namespace qp {
namespace {

std::string valueInSynopsis(const UsageText& usage, const std::string& name);

// The flags the command defines, in its usage page's order, then any others
// by name; each described by its page, else by the general page.
std::vector<FlagDoc> describeFlags(const std::vector<FlagSpec>& specs, const UsageText& usage,
                                   const std::vector<FlagDoc>& global) {
  std::vector<FlagRow> rows;
  if (const UsageSection* s = findSection(usage, "Flags")) rows = flagRows(*s, specs);
  std::vector<FlagDoc> out;
  for (const FlagRow& row : rows) {
    auto defined = std::find_if(specs.begin(), specs.end(), [&](const FlagSpec& f) { return f.name == row.name; });
    if (defined == specs.end()) continue;
    out.push_back({.name = row.name, .value = row.value, .description = join(row.description, "\n")});
  }
  for (const FlagSpec& defined : specs) {
    if (std::any_of(out.begin(), out.end(), [&](const FlagDoc& f) { return f.name == defined.name; })) continue;
    auto g = std::find_if(global.begin(), global.end(), [&](const FlagDoc& f) { return f.name == defined.name; });
    FlagDoc doc{.name = defined.name, .value = defined.takesValue ? valueInSynopsis(usage, defined.name) : ""};
    if (g != global.end()) doc.description = g->description;
    out.push_back(doc);
  }
  return out;
}

// A flag's value as the synopsis names it ("[--service sms|imessage|auto]").
std::string valueInSynopsis(const UsageText& usage, const std::string& name) {
  for (const std::string& line : usage.synopsis) {
    for (size_t at = line.find("--" + name + " "); at != std::string::npos; at = line.find("--" + name + " ", at + 1)) {
      std::string value = line.substr(at + name.size() + 3);
      value = value.substr(0, value.find_first_of(" ]"));
      if (!value.empty() && !value.starts_with('-')) return value;
    }
  }
  return "VALUE";
}

// A flag its own page does not describe takes the words of the same flag of
// another command (relay install's --service, relay run's).
void borrowDescriptions(std::vector<CommandDoc>& commands) {
  for (CommandDoc& c : commands) {
    for (FlagDoc& f : c.flags) {
      if (!f.description.empty()) continue;
      for (const CommandDoc& other : commands) {
        auto same = std::find_if(other.flags.begin(), other.flags.end(),
                                 [&](const FlagDoc& o) { return o.name == f.name && !o.description.empty(); });
        if (same == other.flags.end()) continue;
        f.description = same->description;
        break;
      }
    }
  }
}

Result<CommandDoc> describe(const std::string& words, const Command& row, const std::vector<FlagDoc>& global) {
  CommandDoc doc{.words = words, .row = &row};
  std::vector<FlagSpec> specs;
  if (row.usage && row.run) {
    std::ostringstream out;
    std::ostringstream err;
    App app{.env = Env{}, .out = out, .err = err, .definedFlags = &specs};
    Outcome asked = row.run(app, {"--help"});
    std::string page = row.usage();
    if (!asked || asked->text != page) {
      return fail(fmt::format("quillpost {} did not answer --help with its usage page", words));
    }
    doc.usage = parseUsage(page);
  }
  if (row.json && std::none_of(specs.begin(), specs.end(), [](const FlagSpec& f) { return f.name == "json"; })) {
    // Taken by the dispatcher for a command without flags of its own (version).
    specs.push_back({.name = "json"});
  }
  doc.flags = describeFlags(specs, doc.usage, global);
  return doc;
}

}  // namespace

Result<CommandDocs> gatherCommandDocs() {
  CommandDocs docs;
  docs.general = parseUsage(generalUsage());
  docs.relay = parseUsage(relayUsage());
  if (const UsageSection* s = findSection(docs.general, "Global flags")) {
    for (const FlagRow& row : flagRows(*s, {})) {
      docs.globalFlags.push_back({.name = row.name, .value = row.value, .description = join(row.description, "\n")});
    }
  }
  for (const Command& c : commands()) {
    if (!c.subcommands) {
      auto doc = describe(std::string(c.name), c, docs.globalFlags);
      if (!doc) return std::unexpected(doc.error());
      docs.commands.push_back(std::move(*doc));
      continue;
    }
    for (const Command& sub : c.subcommands()) {
      auto doc = describe(fmt::format("{} {}", c.name, sub.name), sub, docs.globalFlags);
      if (!doc) return std::unexpected(doc.error());
      docs.commands.push_back(std::move(*doc));
    }
  }
  borrowDescriptions(docs.commands);
  return docs;
}

}  // namespace qp
