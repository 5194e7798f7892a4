// sqlite3: the real tool, unless the program responsible for this run has no
// Full Disk Access and the database is Messages' own. Everything runs as root
// here, so file permissions can never refuse a read; the refusals macOS gives
// are printed instead (data/sqlite3-*.txt), and only for what macOS protects:
// `--version` or a database elsewhere works without the grant.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "responsible.h"
#include "tools.h"

namespace macsim {
namespace {

// The database is the first argument that is neither an option nor the value
// of one ("-init FILE", "-cmd COMMAND"); empty when there is none.
std::size_t databaseIndex(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a == "-init" || a == "-cmd" || a == "-separator" || a == "-newline" || a == "-nullvalue") {
      ++i;
    } else if (!a.starts_with("-")) {
      return i;
    }
  }
  return args.size();
}

std::filesystem::path resolved(const std::string& name) {
  std::string file = name;
  if (file.starts_with("file:")) {
    file = file.substr(5);
    if (auto q = file.find('?'); q != std::string::npos) file.resize(q);
  }
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(file, ec), ec);
  return ec ? std::filesystem::path(file) : p;
}

bool inside(const std::filesystem::path& p, const std::filesystem::path& folder) {
  std::error_code ec;
  auto f = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return false;
  auto rel = p.lexically_relative(f);
  return !rel.empty() && *rel.begin() != "..";
}

// Messages' folder in the home, and the database the scenario names as
// Messages' wherever a test put it.
bool protectedByMacOS(const RootFiles& files, const Scenario& sc, const std::string& name) {
  auto p = resolved(name);
  if (inside(p, files.home() / "Library" / "Messages")) return true;
  std::string chatDB = sc.str("chatDB", "");
  return !chatDB.empty() && p == resolved(chatDB);
}

bool hasStatement(const std::vector<std::string>& args, std::size_t db) { return db + 1 < args.size(); }

}  // namespace

int runSqlite3(ToolContext& ctx) {
  Scenario sc = Scenario::load(ctx.files.scenario());
  std::size_t db = databaseIndex(ctx.args);
  if (db < ctx.args.size() && protectedByMacOS(ctx.files, sc, ctx.args[db]) &&
      !hasFullDiskAccess(sc, responsibleProgram(ctx.files))) {
    const std::string& name = ctx.args[db];
    // "read": the file opens, and the first statement is refused.
    if (sc.str("chatDBRefusal", "open") == "read") {
      if (!hasStatement(ctx.args, db)) return 0;
      std::fputs(readDataFile("sqlite3-prepare-authorization-denied-modelled.txt").c_str(), stderr);
      return 1;
    }
    // As data/sqlite3-open-authorization-denied-bigsur.txt, with this database.
    std::fprintf(stderr, "Error: unable to open database \"%s\": authorization denied\n", name.c_str());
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
