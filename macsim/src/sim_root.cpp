#include "sim_root.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>
#include <vector>

#ifndef MACSIM_DATA_DIR
#define MACSIM_DATA_DIR "data"
#endif

namespace macsim {

namespace fs = std::filesystem;

fs::path findRoot(const char* argv0) {
  if (const char* r = std::getenv("QUILLPOST_SYSTEM_ROOT"); r && *r) return fs::path(r);
  if (argv0 == nullptr) return {};
  fs::path self(argv0);
  if (!self.has_parent_path()) return {};
  std::error_code ec;
  fs::path dir = fs::absolute(self, ec).parent_path();
  if (ec) return {};
  for (const char* tail : {"usr/bin", "usr/sbin", "bin", "sbin"}) {
    fs::path t(tail);
    auto d = dir;
    bool match = true;
    std::vector<fs::path> parts(t.begin(), t.end());
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      if (d.filename() != *it) {
        match = false;
        break;
      }
      d = d.parent_path();
    }
    if (match && fs::exists(d / "macsim" / "scenario.json", ec)) return d;
  }
  return {};
}

fs::path dataDir() {
  if (const char* d = std::getenv("MACSIM_DATA_DIR"); d && *d) return fs::path(d);
  return fs::path(MACSIM_DATA_DIR);
}

bool readFile(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

std::string readDataFile(const std::string& name) {
  std::string s;
  if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) return s;
  readFile(dataDir() / name, s);
  return s;
}

bool writeFileAtomic(const fs::path& p, const std::string& content) {
  fs::path tmp = p;
  tmp += ".tmp." + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << content;
    out.flush();
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(tmp, p, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

}  // namespace macsim
