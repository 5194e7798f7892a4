#include "docs/man_pages.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "cli/exit_code.h"
#include "cli/usage.h"
#include "config/build_settings.h"
#include "config/env.h"
#include "docs/roff.h"
#include "util/strings.h"

namespace qp {
namespace {

struct Group {
  std::string page;         // its manual page
  std::string summary;      // after the name on the page's NAME line
  std::string description;  // its DESCRIPTION, when no usage page says it
};

// The page that describes a section's commands; the general page's own
// commands (version, help) are described there.
std::optional<Group> groupOf(Section section) {
  switch (section) {
    case Section::texts:
      return Group{"quillpost-texts", "send and read texts, and keep the API key",
                   "These commands send and read texts through the phones on your account. They need an API key "
                   "from the dashboard, API keys page: save it with quillpost login, or set QUILLPOST_API_KEY."};
    case Section::relay:
      return Group{"quillpost-relay", "make this Mac send and receive texts for an iPhone", ""};
    case Section::other:
      return std::nullopt;
  }
  return std::nullopt;
}

std::vector<Section> groupedSections(const CommandDocs& docs) {
  std::vector<Section> out;
  for (const CommandDoc& c : docs.commands) {
    if (groupOf(c.row->section) && (out.empty() || out.back() != c.row->section)) out.push_back(c.row->section);
  }
  return out;
}

std::string header(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // Left-aligned and never hyphenated, so commands and flags stay whole.
  return fmt::format(".TH {} 1 \"\" \"quillpost {}\" \"Quillpost Manual\"\n.nh\n.ad l\n", roffLiteral(name), kVersion);
}

std::string heading(std::string text) {
  if (text.ends_with('\n')) text.pop_back();
  if (text.ends_with(':')) text.pop_back();
  return text;
}

std::string commandLine(const CommandDoc& c) {
  std::string s = fmt::format("\\fBquillpost {}\\fR", roffLiteral(c.words));
  if (!c.row->operands.empty()) s += " " + roffLiteral(c.row->operands);
  return s;
}

std::string flagTerm(const std::string& name, const std::string& value) {
  std::string s = fmt::format("\\fB\\-\\-{}\\fR", roffLiteral(name));
  if (!value.empty()) s += fmt::format(" \\fI{}\\fR", roffLiteral(value));
  return s;
}

// Whether a line of a description starts one of its choices ("auto: try SMS").
bool isChoice(const std::string& line) {
  size_t colon = line.find(": ");
  return colon != std::string::npos && colon > 0 && line[0] >= 'a' && line[0] <= 'z' &&
         line.find_first_of(".,;") > colon;
}

// A description's lines filled as one paragraph, except a list of choices,
// which keeps one choice a line.
std::string description(const std::string& text) {
  std::vector<std::string> lines = split(text, '\n');
  size_t choices = static_cast<size_t>(std::count_if(lines.begin(), lines.end(), isChoice));
  std::string s;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0 && choices > 1 && isChoice(lines[i])) s += ".br\n";
    s += roffText(lines[i]) + "\n";
  }
  return s;
}

std::string flagList(const std::vector<FlagDoc>& flags) {
  std::string s;
  for (const FlagDoc& f : flags) {
    s += ".TP\n" + flagTerm(f.name, f.value) + "\n";
    if (!f.description.empty()) s += description(f.description);
  }
  return s;
}

std::string literalBlock(const std::vector<std::string>& lines) {
  std::string s = ".PP\n.RS 4\n.nf\n";
  for (const std::string& line : lines) s += roffLiteral(line) + "\n";
  return s + ".fi\n.RE\n";
}

std::string flagsBlock(const std::vector<FlagDoc>& flags) {
  if (flags.empty()) return "";
  return ".PP\nFlags:\n.RS 4\n" + flagList(flags) + ".RE\n";
}

// A usage page's paragraphs and lists. In place of its "Flags" list come the
// flags the command defines (after the text when the page lists none);
// "Commands" is left to the table.
std::string usageBody(const UsageText& usage, const std::vector<FlagDoc>& flags = {}) {
  std::string s;
  const bool listed = findSection(usage, "Flags") != nullptr;
  for (const UsageSection& section : usage.sections) {
    if (section.heading == "Flags") s += flagsBlock(flags);
    if (section.heading == "Flags" || section.heading == "Commands") continue;
    if (section.heading.empty()) {
      s += ".PP\n" + roffText(join(section.lines, "\n")) + "\n";
      continue;
    }
    s += ".PP\n" + roffText(section.heading) + ":\n" + literalBlock(section.lines);
  }
  if (!listed) s += flagsBlock(flags);
  return s;
}

std::string synopsisOf(const CommandDoc& c) {
  if (c.usage.synopsis.empty()) return commandLine(c) + "\n";
  std::string s;
  for (const std::string& line : c.usage.synopsis) {
    std::string typed = "quillpost " + c.words;
    if (line.starts_with(typed)) {
      s += fmt::format("\\fB{}\\fR{}\n", roffLiteral(typed), roffLiteral(line.substr(typed.size())));
    } else {
      s += roffLiteral(line) + "\n";
    }
  }
  return s;
}

std::string exitStatus() {
  std::string s = ".SH EXIT STATUS\n";
  for (const auto& [code, words] : kExitCodeWords) {
    s += fmt::format(".TP\n.B {}\n{}\n", static_cast<int>(code), roffText(words));
  }
  return s;
}

std::string options(const CommandDocs& docs) {
  return ".SH OPTIONS\n" + flagList(docs.globalFlags) + ".TP\n" + flagTerm("help", "") +
         "\nPrint the command's usage.\n";
}

std::string seeAlso(const CommandDocs& docs, const std::string& self) {
  std::vector<std::string> refs;
  if (self != "quillpost") refs.push_back(".BR quillpost (1)");
  for (Section section : groupedSections(docs)) {
    std::string page = groupOf(section)->page;
    if (page != self) refs.push_back(fmt::format(".BR {} (1)", roffLiteral(page)));
  }
  return ".SH SEE ALSO\n" + join(refs, ",\n") + "\n";
}

std::string files() {
  Env env;
  env.Home = "~";
  env.ConfigDir = "SETTINGS";
  auto row = [](const std::string& path, const std::string& what) {
    return fmt::format(".TP\n.I {}\n{}\n", roffLiteral(path), roffText(what));
  };
  std::string s = ".SH FILES\n";
  s += "SETTINGS is the settings folder: $QUILLPOST_CONFIG_DIR when it is set, else "
       "~/Library/Application Support/Quillpost on macOS and $XDG_CONFIG_HOME/quillpost "
       "(~/.config/quillpost) elsewhere.\n";
  s += row(env.cliConfigPath(), "The saved API key and server (login), readable only by you.");
  s += row(env.relayConfigPath(), "This Mac's pairing and device token (relay pair), readable only by you.");
  s += row(env.relayStatePath(), "The relay's memory of jobs and incoming texts.");
  s += row(env.relayLockPath(), "Held by the one relay that runs.");
  s += row(env.launchAgentPath(), "The LaunchAgent of relay install.");
  s += row(env.logDir() + "/relay.log", "The log of the relay that the LaunchAgent starts.");
  return s;
}

ManPage mainPage(const CommandDocs& docs) {
  std::string s = header("quillpost");
  std::string what = docs.general.sections.empty() ? "" : join(docs.general.sections.front().lines, " ");
  if (what.starts_with("quillpost: ")) what = what.substr(11);
  if (what.ends_with('.')) what.pop_back();
  s += ".SH NAME\nquillpost \\- " + roffText(what) + "\n";
  s += ".SH SYNOPSIS\n";
  for (const std::string& line : docs.general.synopsis) s += roffLiteral(line) + "\n";
  s += ".SH DESCRIPTION\n";
  s += "Each command has a usage page of its own: \\fBquillpost help\\fR \\fIcommand\\fR prints it. "
       "The manual pages named below describe each command in full.\n";
  s += ".SH COMMANDS\n";
  std::optional<Section> current;
  for (const CommandDoc& c : docs.commands) {
    if (c.row->section != current) {
      current = c.row->section;
      s += ".SS " + roffText(heading(sectionHeading(*current))) + "\n";
      if (auto group = groupOf(*current))
        s += fmt::format("Described in full in \\fB{}\\fR(1).\n", roffLiteral(group->page));
    }
    s += ".TP\n" + commandLine(c) + "\n";
    // A relay command's line on the general page says it shorter.
    s += roffText(c.row->overview.empty() ? c.row->summary : c.row->overview) + "\n";
  }
  s += options(docs);
  s += exitStatus();
  if (const UsageSection* env = findSection(docs.general, "Environment")) {
    s += ".SH ENVIRONMENT\n";
    for (const NameRow& row : nameRows(*env)) {
      s += fmt::format(".TP\n.B {}\n{}\n", roffLiteral(row.name), roffText(row.description));
    }
  }
  s += files();
  s += seeAlso(docs, "quillpost");
  return {"quillpost", s};
}

ManPage groupPage(const CommandDocs& docs, Section section) {
  Group group = *groupOf(section);
  std::string s = header(group.page);
  s += fmt::format(".SH NAME\n{} \\- {}\n", roffLiteral(group.page), roffText(group.summary));
  s += ".SH SYNOPSIS\n.nf\n";
  for (const CommandDoc& c : docs.commands) {
    if (c.row->section == section) s += synopsisOf(c);
  }
  s += ".fi\n.SH DESCRIPTION\n";
  if (section == Section::relay) {
    s += usageBody(docs.relay);
  } else {
    s += roffText(group.description) + "\n";
  }
  s += ".SH COMMANDS\n";
  for (const CommandDoc& c : docs.commands) {
    if (c.row->section != section) continue;
    s += ".SS quillpost " + roffLiteral(c.words) + "\n.nf\n" + synopsisOf(c) + ".fi\n";
    s += usageBody(c.usage, c.flags);
  }
  s += options(docs);
  s += exitStatus();
  s += seeAlso(docs, group.page);
  return {group.page, s};
}

}  // namespace

std::vector<ManPage> manPages(const CommandDocs& docs) {
  std::vector<ManPage> pages{mainPage(docs)};
  for (Section section : groupedSections(docs)) pages.push_back(groupPage(docs, section));
  return pages;
}

}  // namespace qp
