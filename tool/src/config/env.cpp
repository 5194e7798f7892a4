#include "config/env.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "config/system_root.h"
#include "util/strings.h"

namespace qp {

std::string cleanPath(const std::string& path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string> out;
  for (const auto& part : split(path, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back("..");
      }
      continue;
    }
    out.push_back(part);
  }
  std::string joined = join(out, "/");
  if (rooted) return "/" + joined;
  return joined.empty() ? "." : joined;
}

Result<std::string> absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return cleanPath(path);
  char buf[4096];
  if (getcwd(buf, sizeof buf) == nullptr) return fail(std::string("getwd: ") + strerror(errno));
  return cleanPath(std::string(buf) + "/" + path);
}

namespace {

// $XDG_CONFIG_HOME when it is an absolute path and the run works in the real
// home folder; else the home folder's .config (so --home moves it too).
std::string xdgConfigHome(const Env& env) {
  std::string xdg = getEnv("XDG_CONFIG_HOME");
  if (env.RealHome && !xdg.empty() && xdg[0] == '/') return cleanPath(xdg);
  return env.Home + "/.config";
}

}  // namespace

Result<Env> newEnv(const std::string& homeFlag) {
  std::string real = getEnv("HOME");
  if (real.empty()) return unexpected(wrap("cannot find your home folder", makeError("$HOME is not defined")));
  Env env;
  std::string chosen = homeFlag.empty() ? getEnv("QUILLPOST_HOME") : homeFlag;
  if (!chosen.empty()) {
    auto abs = absolutePath(chosen);
    if (!abs) return unexpected(abs.error());
    env.Home = *abs;
  } else {
    env.Home = real;
  }
  env.RealHome = cleanPath(env.Home) == cleanPath(real);
  std::string cfg = getEnv("QUILLPOST_CONFIG_DIR");
  if (!cfg.empty()) {
    auto abs = absolutePath(cfg);
    if (!abs) return unexpected(abs.error());
    env.ConfigDir = *abs;
  } else if (macLayout()) {
    env.ConfigDir = env.macConfigDir();
    env.defaultConfigDir = true;
  } else {
    env.ConfigDir = xdgConfigHome(env) + "/quillpost";
    env.defaultConfigDir = true;
    env.xdgConfigDir = true;
  }
  std::string chat = getEnv("QUILLPOST_CHAT_DB");
  if (!chat.empty()) {
    auto abs = absolutePath(chat);
    if (!abs) return unexpected(abs.error());
    env.ChatDB = *abs;
  } else {
    env.ChatDB = env.Home + "/Library/Messages/chat.db";
  }
  return env;
}

}  // namespace qp
