#include "mac/computer_name.h"

#include "mac/paths.h"
#include "mac/run_out.h"
#include "util/host_name.h"

namespace qp {

std::string hostNameWithoutLocal(std::string_view host) {
  constexpr std::string_view kLocal = ".local";
  if (host.size() >= kLocal.size() && host.substr(host.size() - kLocal.size()) == kLocal) {
    host.remove_suffix(kLocal.size());
  }
  return std::string(host);
}

std::string computerName() {
  auto r = runOut(systemPath(kScutil), {"--get", "ComputerName"});
  if (!r.err && !r.out.empty()) return r.out;
  auto host = hostName();
  if (!host) return "Mac";
  return hostNameWithoutLocal(*host);
}

}  // namespace qp
