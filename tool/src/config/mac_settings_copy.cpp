#include "config/mac_settings_copy.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/private_json.h"
#include "util/atomic_file.h"
#include "util/timefmt.h"

namespace qp {
namespace {

constexpr const char* kMarker = "/.copied-from-library";

// Puts bytes at dst unless something is there already: written whole to a
// temporary file, then linked into place, which fails rather than replace.
// Returns false when dst already existed.
Result<bool> placeNew(const std::string& dst, const std::string& bytes) {
  std::string tmp = dst + ".copying";
  if (auto w = writePrivateText(tmp, bytes); !w) return unexpected(w.error());
  int rc = link(tmp.c_str(), dst.c_str());
  int err = errno;
  (void)unlink(tmp.c_str());
  if (rc == 0) return true;
  if (err == EEXIST) return false;
  return fail(fmt::format("link {}: {}", dst, strerror(err)));
}

}  // namespace

Result<std::vector<std::string>> copyMacSettings(const Env& env, std::vector<std::string>* copiedOnError) {
  std::vector<std::string> copied;
  if (!env.xdgConfigDir) return copied;
  struct stat st{};
  std::string marker = env.ConfigDir + kMarker;
  if (lstat(marker.c_str(), &st) == 0) return copied;
  std::string from = env.macConfigDir();
  if (stat(from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return copied;
  auto failWith = [&](Error e) -> Result<std::vector<std::string>> {
    if (copiedOnError) *copiedOnError = copied;
    return unexpected(std::move(e));
  };
  // The former product's marker comes along unannounced, so its settings are
  // not brought over a second time into the new folder.
  for (const char* name : {"config.json", "relay.json", "relay-state.json", ".migrated-from-ferrylink"}) {
    std::string src = from + "/" + name;
    auto bytes = readWholeFile(src, kMaxPrivateFileBytes);
    if (!bytes) {
      if (isKind(bytes.error(), ErrorKind::notFound)) continue;
      return failWith(wrap(fmt::format("reading {}", src), bytes.error()));
    }
    auto placed = placeNew(env.ConfigDir + "/" + name, *bytes);
    if (!placed) return failWith(placed.error());
    if (*placed && name[0] != '.') copied.emplace_back(name);
  }
  Json m = Json::object();
  m["at"] = isoSeconds(nowTime());
  m["files"] = copied;
  m["from"] = from;
  if (auto w = writePrivateJSON(marker, m); !w) return failWith(w.error());
  return copied;
}

}  // namespace qp
