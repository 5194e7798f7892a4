// sqlite3: the real tool, unless the scenario says Full Disk Access is off.
// Everything runs as root here, so file permissions can never refuse a read;
// the refusal macOS gives without Full Disk Access is printed instead.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools.h"

namespace macsim {

int runSqlite3(ToolContext& ctx) {
  Scenario sc = Scenario::load(ctx.files.scenario());
  if (!sc.flag("fullDiskAccess", true)) {
    std::string db;
    for (const auto& a : ctx.args) {
      if (!a.starts_with("-")) {
        db = a;
        break;
      }
    }
    std::fprintf(stderr, "Error: unable to open database \"%s\": authorization denied\n", db.c_str());
    return 1;
  }
  std::vector<char*> argv;
  std::string prog = "/usr/bin/sqlite3";
  argv.push_back(prog.data());
  for (auto& a : ctx.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(prog.c_str(), argv.data());
  std::perror("macsim: exec /usr/bin/sqlite3");
  return 127;
}

}  // namespace macsim
