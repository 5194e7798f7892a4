#pragma once
// The stand-in system tools. Each returns its exit status.

#include <string>
#include <vector>

#include "scenario.h"
#include "sim_root.h"

namespace macsim {

struct ToolContext {
  RootFiles files;
  std::vector<std::string> args;  // without the program name
};

int runOsascript(ToolContext& ctx);
int runOsacompile(ToolContext& ctx);
int runLaunchctl(ToolContext& ctx);
int runPlutil(ToolContext& ctx);
int runSwVers(ToolContext& ctx);
int runScutil(ToolContext& ctx);
int runPmset(ToolContext& ctx);
int runRoute(ToolContext& ctx);
int runNetworksetup(ToolContext& ctx);
int runSysctl(ToolContext& ctx);
int runXattr(ToolContext& ctx);
int runOpen(ToolContext& ctx);
int runAutomationQuery(ToolContext& ctx);
int runSqlite3(ToolContext& ctx);

}  // namespace macsim
