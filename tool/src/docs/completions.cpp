#include "docs/completions.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/usage.h"
#include "util/strings.h"

namespace qp {
namespace {

// A flag's description on one line, as a shell shows it.
std::string oneLine(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

struct Choice {
  std::string word{};
  std::string description{};
};

// Where the command words typed so far lead ("", "help", "relay", "relay
// pair"): the words that may come next, or the flags of the command there.
struct Place {
  std::string at{};
  std::vector<Choice> words{};
  std::vector<FlagDoc> flags{};
};

std::string summaryOf(const Command& c) {
  if (!c.summary.empty()) return std::string(c.summary);
  std::string s = sectionHeading(c.section);  // a group of commands (relay) has only its heading
  while (!s.empty() && (s.back() == '\n' || s.back() == ':')) s.pop_back();
  return s;
}

std::vector<Choice> choicesOf(std::span<const Command> table) {
  std::vector<Choice> out;
  for (const Command& c : table) out.push_back({std::string(c.name), summaryOf(c)});
  return out;
}

std::vector<Place> places(const CommandDocs& docs) {
  std::vector<Place> out{{.at = "", .words = choicesOf(commands())}, {.at = "help", .words = choicesOf(commands())}};
  for (const Command& c : commands()) {
    if (!c.subcommands) continue;
    out.push_back({.at = std::string(c.name), .words = choicesOf(c.subcommands())});
    out.push_back({.at = "help " + std::string(c.name), .words = choicesOf(c.subcommands())});
  }
  for (const CommandDoc& c : docs.commands) {
    if (!c.flags.empty()) out.push_back({.at = c.words, .flags = c.flags});
  }
  return out;
}

// The places after which one more word leads further.
std::vector<std::string> branching(const std::vector<Place>& all) {
  std::vector<std::string> out;
  for (const Place& p : all) {
    if (!p.words.empty()) out.push_back(p.at);
  }
  return out;
}

// Quoted for a POSIX shell (bash, zsh): '...' with each ' as '\''.
std::string shellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Quoted for fish, where a backslash escapes inside '...'.
std::string fishQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string joinQuoted(const std::vector<std::string>& items, std::string (*quote)(std::string_view)) {
  std::vector<std::string> q;
  for (const std::string& i : items) q.push_back(quote(i));
  return join(q, " ");
}

const FlagDoc* homeFlag(const CommandDocs& docs) {
  for (const FlagDoc& f : docs.globalFlags) {
    if (!f.value.empty()) return &f;
  }
  return nullptr;
}

// The global flags that take a value (--home), as a case pattern: each
// completion skips them and their value on its walk over the words typed.
std::string globalValueFlags(const CommandDocs& docs, std::string_view bar) {
  std::vector<std::string> names;
  for (const FlagDoc& f : docs.globalFlags) {
    if (f.value.empty()) continue;
    names.push_back("--" + f.name);
    names.push_back("-" + f.name);
  }
  return join(names, bar);
}

}  // namespace

std::string bashCompletion(const CommandDocs& docs) {
  std::vector<Place> all = places(docs);
  std::string s;
  s += "# bash completion for quillpost, made from its command table when it is built.\n\n";
  s += "_quillpost() {\n";
  s += "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n";
  s += "  local at='' w i\n";
  s += "  for (( i = 1; i < COMP_CWORD; i++ )); do\n";
  s += "    w=${COMP_WORDS[i]}\n";
  s += "    case $w in\n";
  if (std::string g = globalValueFlags(docs, " | "); !g.empty()) s += "      " + g + " | =) (( i++ )); continue ;;\n";
  s += "      -*) continue ;;\n";
  s += "    esac\n";
  s += "    case $at in\n";
  std::vector<std::string> branches;
  for (const std::string& b : branching(all)) branches.push_back(shellQuote(b));
  s += "      " + join(branches, " | ") + ")\n";
  s += "        at=${at:+$at }$w ;;\n";
  s += "      *) break ;;\n";
  s += "    esac\n";
  s += "  done\n";
  s += "  local words='' flags='' valued=''\n";
  s += "  case $at in\n";
  for (const Place& p : all) {
    s += "    " + shellQuote(p.at) + ")\n";
    std::vector<std::string> words;
    for (const Choice& c : p.words) words.push_back(c.word);
    if (!words.empty()) s += "      words=" + shellQuote(join(words, " ")) + "\n";
    std::vector<std::string> flags;
    std::vector<std::string> valued;
    for (const FlagDoc& f : p.flags) {
      flags.push_back("--" + f.name);
      if (!f.value.empty()) valued.push_back("--" + f.name + " -" + f.name);
    }
    if (!flags.empty()) s += "      flags=" + shellQuote(join(flags, " ")) + "\n";
    if (!valued.empty()) s += "      valued=" + shellQuote(join(valued, " ")) + "\n";
    s += "      ;;\n";
  }
  s += "  esac\n";
  std::vector<std::string> globals;
  for (const FlagDoc& f : docs.globalFlags) {
    if (!f.value.empty()) globals.push_back("--" + f.name);
  }
  if (const FlagDoc* home = homeFlag(docs)) {
    s += fmt::format("  if [[ $prev == --{0} || $prev == -{0} ]]; then\n", home->name);
    s += "    COMPREPLY=($(compgen -d -- \"$cur\"))\n";
    s += "    return\n";
    s += "  fi\n";
  }
  s += "  [[ \" $valued \" == *\" $prev \"* ]] && return\n";
  s += "  if [[ $cur == -* ]]; then\n";
  s += "    COMPREPLY=($(compgen -W \"$flags " + join(globals, " ") + "\" -- \"$cur\"))\n";
  s += "  else\n";
  s += "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n";
  s += "  fi\n";
  s += "}\n";
  s += "complete -F _quillpost quillpost\n";
  return s;
}

std::string zshCompletion(const CommandDocs& docs) {
  std::vector<Place> all = places(docs);
  std::string s;
  s += "#compdef quillpost\n";
  s += "# zsh completion for quillpost, made from its command table when it is built.\n\n";
  s += "_quillpost() {\n";
  s += "  local at='' w i\n";
  s += "  for (( i = 2; i < CURRENT; i++ )); do\n";
  s += "    w=${words[i]}\n";
  s += "    case $w in\n";
  if (std::string g = globalValueFlags(docs, "|"); !g.empty()) s += "      (" + g + ") (( i++ )); continue ;;\n";
  s += "      (-*) continue ;;\n";
  s += "    esac\n";
  s += "    case $at in\n";
  std::vector<std::string> branches;
  for (const std::string& b : branching(all)) branches.push_back(shellQuote(b));
  s += "      (" + join(branches, "|") + ") at=${at:+$at }$w ;;\n";
  s += "      (*) break ;;\n";
  s += "    esac\n";
  s += "  done\n";
  s += "  local -a choices flags valued\n";
  s += "  case $at in\n";
  for (const Place& p : all) {
    s += "    (" + shellQuote(p.at) + ")\n";
    std::vector<std::string> choices;
    for (const Choice& c : p.words) choices.push_back(c.word + ":" + c.description);
    if (!choices.empty()) s += "      choices=(" + joinQuoted(choices, shellQuote) + ")\n";
    std::vector<std::string> flags;
    std::vector<std::string> valued;
    for (const FlagDoc& f : p.flags) {
      flags.push_back("--" + f.name + ":" + oneLine(f.description));
      if (!f.value.empty()) {
        valued.push_back("--" + f.name);
        valued.push_back("-" + f.name);
      }
    }
    if (!flags.empty()) s += "      flags=(" + joinQuoted(flags, shellQuote) + ")\n";
    if (!valued.empty()) s += "      valued=(" + join(valued, " ") + ")\n";
    s += "      ;;\n";
  }
  s += "  esac\n";
  for (const FlagDoc& f : docs.globalFlags) {
    std::string entry = "--" + f.name + ":" + oneLine(f.description);
    if (f.value.empty()) continue;
    s += "  flags+=(" + shellQuote(entry) + ")\n";
    s += fmt::format("  if [[ ${{words[CURRENT-1]}} == (--{0}|-{0}) ]]; then\n", f.name);
    s += "    _files -/\n";
    s += "    return\n";
    s += "  fi\n";
  }
  s += "  if (( ${valued[(Ie)${words[CURRENT-1]}]} )); then\n";
  s += "    _message 'value'\n";
  s += "  elif [[ $PREFIX == -* ]]; then\n";
  s += "    _describe -t flags 'flag' flags\n";
  s += "  elif (( $#choices )); then\n";
  s += "    _describe -t commands 'quillpost command' choices\n";
  s += "  fi\n";
  s += "}\n\n";
  s += "_quillpost \"$@\"\n";
  return s;
}

std::string fishCompletion(const CommandDocs& docs) {
  std::vector<Place> all = places(docs);
  std::string s;
  s += "# fish completion for quillpost, made from its command table when it is built.\n\n";
  s += "# Whether the command words typed so far are $argv[1] (\"\" for none, \"relay pair\").\n";
  s += "function __quillpost_at\n";
  s += "    set -l typed (commandline -opc)\n";
  s += "    set -e typed[1]\n";
  s += "    set -l at ''\n";
  s += "    set -l skip 0\n";
  s += "    for w in $typed\n";
  s += "        if test $skip -eq 1\n";
  s += "            set skip 0\n";
  s += "            continue\n";
  s += "        end\n";
  s += "        switch $w\n";
  std::vector<std::string> valueGlobals;
  for (const FlagDoc& f : docs.globalFlags) {
    if (!f.value.empty()) {
      valueGlobals.push_back("--" + f.name);
      valueGlobals.push_back("-" + f.name);
    }
  }
  if (!valueGlobals.empty()) {
    s += "            case " + join(valueGlobals, " ") + "\n";
    s += "                set skip 1\n";
  }
  s += "            case '-*'\n";
  s += "            case '*'\n";
  s += "                contains -- \"$at\" " + joinQuoted(branching(all), fishQuote) + "; or break\n";
  s += "                set at (string trim -- \"$at $w\")\n";
  s += "        end\n";
  s += "    end\n";
  s += "    test \"$at\" = \"$argv[1]\"\n";
  s += "end\n\n";
  s += "complete -c quillpost -f\n";
  for (const FlagDoc& f : docs.globalFlags) {
    if (f.value.empty()) continue;
    s += fmt::format("complete -c quillpost -l {} -r -a '(__fish_complete_directories)' -d {}\n", f.name,
                     fishQuote(oneLine(f.description)));
  }
  for (const Place& p : all) {
    std::string when = fishQuote("__quillpost_at " + fishQuote(p.at));
    for (const Choice& c : p.words) {
      s += fmt::format("complete -c quillpost -n {} -a {} -d {}\n", when, fishQuote(c.word), fishQuote(c.description));
    }
    for (const FlagDoc& f : p.flags) {
      s += fmt::format("complete -c quillpost -n {} -l {}{} -d {}\n", when, f.name, f.value.empty() ? "" : " -x",
                       fishQuote(oneLine(f.description)));
    }
  }
  return s;
}

}  // namespace qp
