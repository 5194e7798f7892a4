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
    // The database is the first argument that is neither an option nor the
    // value of one ("-init FILE", "-cmd COMMAND").
    std::string db;
    for (size_t i = 0; i < ctx.args.size(); ++i) {
      const auto& a = ctx.args[i];
      if (a == "-init" || a == "-cmd") {
        ++i;
      } else if (!a.starts_with("-")) {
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
