// One program, many names: a stand-in for each macOS tool the tool calls,
// chosen by the name it was started under.

#include <cstdio>
#include <string>

#include "tools.h"

namespace {

using Runner = int (*)(macsim::ToolContext&);

Runner runnerFor(const std::string& name) {
  static const std::pair<const char*, Runner> table[] = {
      {"osascript", macsim::runOsascript},   {"osacompile", macsim::runOsacompile},
      {"launchctl", macsim::runLaunchctl},   {"plutil", macsim::runPlutil},
      {"sw_vers", macsim::runSwVers},        {"scutil", macsim::runScutil},
      {"pmset", macsim::runPmset},           {"route", macsim::runRoute},
      {"networksetup", macsim::runNetworksetup}, {"sysctl", macsim::runSysctl},
      {"xattr", macsim::runXattr},           {"open", macsim::runOpen},
      {"aedetermine", macsim::runAutomationQuery}, {"sqlite3", macsim::runSqlite3}};
  for (const auto& [n, r] : table) {
    if (name == n) return r;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::string self = argc > 0 ? argv[0] : "macsim";
  std::string name = self.substr(self.find_last_of('/') + 1);
  int first = 1;
  // "macsim TOOL ARGS..." runs a stand-in without a link.
  if (name == "macsim" && argc > 1) {
    name = argv[1];
    first = 2;
  }
  Runner run = runnerFor(name);
  if (!run) {
    std::fprintf(stderr, "macsim: unknown tool %s\n", name.c_str());
    return 127;
  }
  macsim::ToolContext ctx;
  ctx.files.root = macsim::findRoot(argc > 0 ? argv[0] : nullptr);
  for (int i = first; i < argc; ++i) ctx.args.emplace_back(argv[i]);
  return run(ctx);
}
