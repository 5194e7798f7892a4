// macsim-prepare ROOT [--schema modern|2025|2015|bare]
// Builds a simulated Mac in ROOT and prints the environment for the tool as
// shell export lines.

#include <cstdio>
#include <string>

#include "macsim_fixture.h"

namespace {

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

int usage() {
  std::fprintf(stderr, "usage: macsim-prepare ROOT [--schema modern|2025|2015|bare]\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  macsim::ChatSchema schema = macsim::ChatSchema::modern;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--schema" && i + 1 < argc) {
      auto s = macsim::parseChatSchema(argv[++i]);
      if (!s) return usage();
      schema = *s;
    } else if (!a.starts_with("-") && root.empty()) {
      root = a;
    } else {
      return usage();
    }
  }
  if (root.empty()) return usage();
  auto sim = macsim::MacSim::create(root, schema);
  if (!sim) {
    std::fprintf(stderr, "macsim-prepare: %s\n", sim.error().c_str());
    return 1;
  }
  for (const auto& [k, v] : sim->environment()) std::printf("export %s=%s\n", k.c_str(), shellQuote(v).c_str());
  return 0;
}
