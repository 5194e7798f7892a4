#include "cli/usage.h"

#include <fmt/format.h>

#include "cli/command_table.h"
#include "cli/exit_code.h"
#include "config/build_settings.h"

namespace qp {
namespace {

std::string row(const std::string& left, const std::string& right, size_t width) {
  return fmt::format("  {:<{}}{}\n", left, width, right);
}

// The command as a usage page shows it: any prefix, its name and operands.
std::string withOperands(const std::string& prefix, const Command& c) {
  std::string s = prefix + std::string(c.name);
  if (!c.operands.empty()) s += " " + std::string(c.operands);
  return s;
}

}  // namespace

std::string sectionHeading(Section section) {
  switch (section) {
    case Section::texts:
      return "Texts (need an API key from the dashboard, API keys page):\n";
    case Section::relay:
      return "Mac relay (makes this Mac send and receive for an iPhone):\n";
    case Section::other:
      return "Other:\n";
  }
  return "";
}

std::string generalUsage() {
  constexpr size_t w = 21;
  std::string s;
  s += "quillpost: send and read texts through your own phone, and run the Mac relay.\n\n";
  s += "Usage:\n  quillpost <command> [flags]\n\n";
  Section heading = Section::texts;
  s += sectionHeading(heading);
  for (const Command& c : commands()) {
    if (c.section != heading) {
      heading = c.section;
      s += "\n" + sectionHeading(heading);
    }
    if (!c.subcommands) {
      s += row(withOperands("", c), std::string(c.summary), w);
      continue;
    }
    for (const Command& sub : c.subcommands()) {
      s += row(withOperands(std::string(c.name) + " ", sub), std::string(sub.overview), w);
    }
  }
  s += "\nGlobal flags:\n";
  s += row("--home DIR", "Use DIR instead of your home folder (for tests)", w);
  s += row("--json", "Machine-readable output (where offered)", w);
  s += "\nEnvironment:\n";
  s += row("QUILLPOST_API_KEY", "API key; wins over the saved one", w);
  s += row("QUILLPOST_SERVER", std::string("Server; default ") + kDefaultServer, w);
  s += row("QUILLPOST_CONFIG_DIR", "Folder for config.json, relay.json and relay state", w);
  s += row("QUILLPOST_HOME", "Same as --home", w);
  s += "\nExit codes:";
  for (const auto& [code, words] : kExitCodeWords) {
    s += fmt::format("{} {} {}", code == kExitOk ? "" : ",", static_cast<int>(code), words);
  }
  s += ".\n";
  return s;
}

std::string relayUsage() {
  constexpr size_t w = 16;
  std::string s;
  s += "Usage: quillpost relay <command> [flags]\n\n";
  s += "The Mac relay makes this Mac a Quillpost gateway for your iPhone: it sends\n";
  s += "queued texts through Messages (from the iPhone's own number, via Text Message\n";
  s += "Forwarding) and forwards texts that arrive.\n\n";
  s += "Commands:\n";
  for (const Command& c : relayCommands()) s += row(withOperands("", c), std::string(c.summary), w);
  s += "\nSetup, once:\n";
  s += "  1. On the iPhone: Settings > Apps > Messages > Text Message Forwarding,\n";
  s += "     turn this Mac on. Sign in to Messages on the Mac with the same Apple Account.\n";
  s += "  2. quillpost relay pair <CODE>  (Phones > Add phone > iPhone + Mac relay)\n";
  s += "  3. quillpost relay doctor       and follow any fix it prints\n";
  s += "  4. quillpost relay install\n";
  return s;
}

}  // namespace qp
