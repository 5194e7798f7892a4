// macsim-incoming ROOT --from ADDRESS --text TEXT [--service SMS|iMessage|RCS] [--body-only]
// Puts a received text into the simulated Mac's chat.db and prints its ROWID.

#include <cstdio>
#include <string>

#include "macsim_fixture.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: macsim-incoming ROOT --from ADDRESS --text TEXT [--service SMS|iMessage|RCS] [--body-only]\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  macsim::IncomingText in;
  bool haveFrom = false, haveText = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    if (a == "--from" && hasValue) in.from = argv[++i], haveFrom = true;
    else if (a == "--text" && hasValue) in.text = argv[++i], haveText = true;
    else if (a == "--service" && hasValue) in.service = argv[++i];
    else if (a == "--body-only") in.bodyOnly = true;
    else if (!a.starts_with("-") && root.empty()) root = a;
    else return usage();
  }
  if (root.empty() || !haveFrom || !haveText) return usage();
  auto sim = macsim::MacSim::open(root);
  if (!sim) {
    std::fprintf(stderr, "macsim-incoming: %s\n", sim.error().c_str());
    return 1;
  }
  auto rowid = sim->insertIncoming(in);
  if (!rowid) {
    std::fprintf(stderr, "macsim-incoming: %s\n", rowid.error().c_str());
    return 1;
  }
  std::printf("%lld\n", static_cast<long long>(*rowid));
  return 0;
}
