#include "setup/launch_agent.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "mac/paths.h"
#include "setup/agent_reload.h"
#include "setup/xml_escape.h"
#include "util/atomic_file.h"
#include "util/fd.h"
#include "util/strings.h"
#include "util/subprocess.h"

namespace qp {
namespace {

// launchd answers quickly; the bound only keeps a wedged launchctl from
// hanging a setup command for good.
constexpr std::chrono::seconds kLaunchdToolDeadline{30};

Error sysError(const std::string& op, const std::string& path, int err) {
  return makeError(fmt::format("{} {}: {}", op, path, strerror(err)));
}

// Creates the folder and its missing parents with exactly this mode.
Status makeDirs(const std::string& dir, mode_t mode) {
  std::error_code ec;
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path cur(dir); !cur.empty() && !std::filesystem::exists(cur, ec); cur = cur.parent_path()) {
    missing.push_back(cur);
    if (cur == cur.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (mkdir(it->c_str(), mode) != 0) {
      if (errno == EEXIST) continue;
      return unexpected(sysError("mkdir", it->string(), errno));
    }
    if (chmod(it->c_str(), mode) != 0) return unexpected(sysError("chmod", it->string(), errno));
  }
  return {};
}

bool fileExists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

LaunchctlResult runCombined(std::string_view tool, const std::vector<std::string>& args, StopToken stop = {}) {
  ProcessSpec call;
  call.program = systemPath(tool);
  call.args = args;
  call.timeout = kLaunchdToolDeadline;
  LaunchctlResult r;
  auto res = runProcess(stop, call);
  if (!res) {
    r.err = res.error();
    return r;
  }
  r.exitCode = res->exitCode;
  r.out = trim(res->out + res->err);
  r.err = processError(*res);
  return r;
}

void line(std::string& s, int tabs, const std::string& text) {
  s.append(static_cast<size_t>(tabs), '\t');
  s += text;
  s += '\n';
}

std::string stringElement(const std::string& value) { return "<string>" + xmlEscape(value) + "</string>"; }

}  // namespace

std::string guiDomain() { return fmt::format("gui/{}", getuid()); }

std::string agentJob() { return guiDomain() + "/" + kAgentLabel; }

LaunchctlResult launchctl(const std::vector<std::string>& args, StopToken stop) {
  return runCombined(kLaunchctl, args, stop);
}

std::string agentLogPath(const Env& env) { return env.logDir() + "/relay.log"; }

std::string launchAgentPlist(const Env& env, const std::string& executable, Service service) {
  std::string s;
  line(s, 0, R"(<?xml version="1.0" encoding="UTF-8"?>)");
  line(s, 0,
       R"(<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">)");
  line(s, 0, R"(<plist version="1.0">)");
  line(s, 0, "<dict>");
  line(s, 1, "<key>Label</key>");
  line(s, 1, stringElement(kAgentLabel));
  line(s, 1, "<key>ProgramArguments</key>");
  line(s, 1, "<array>");
  std::vector<std::string> args{executable, "relay", "run"};
  if (service != Service::sms) {
    args.emplace_back("--service");
    args.emplace_back(toText(service));
  }
  for (const auto& a : args) line(s, 2, stringElement(a));
  line(s, 1, "</array>");
  line(s, 1, "<key>EnvironmentVariables</key>");
  line(s, 1, "<dict>");
  auto env_var = [&](const std::string& name, const std::string& value) {
    line(s, 2, "<key>" + name + "</key>");
    line(s, 2, stringElement(value));
  };
  env_var("PATH", "/usr/bin:/bin:/usr/sbin:/sbin");
  for (const char* name : {"QUILLPOST_CHAT_DB", "QUILLPOST_CONFIG_DIR", "QUILLPOST_HOME"}) {
    if (std::string v = getEnv(name); !v.empty()) env_var(name, v);
  }
  env_var("QUILLPOST_LAUNCHD", "1");
  line(s, 1, "</dict>");
  line(s, 1, "<key>RunAtLoad</key>");
  line(s, 1, "<true/>");
  line(s, 1, "<key>KeepAlive</key>");
  line(s, 1, "<dict>");
  line(s, 2, "<key>SuccessfulExit</key>");
  line(s, 2, "<false/>");
  line(s, 1, "</dict>");
  line(s, 1, "<key>ThrottleInterval</key>");
  line(s, 1, "<integer>10</integer>");
  std::string log = agentLogPath(env);
  line(s, 1, "<key>StandardOutPath</key>");
  line(s, 1, stringElement(log));
  line(s, 1, "<key>StandardErrorPath</key>");
  line(s, 1, stringElement(log));
  line(s, 0, "</dict>");
  line(s, 0, "</plist>");
  return s;
}

Result<InstalledAgent> installLaunchAgent(const Env& env, const std::string& executable, Service service,
                                          StopToken stop) {
  InstalledAgent out;
  out.plistPath = env.launchAgentPath();
  out.logPath = agentLogPath(env);
  if (auto st = makeDirs(env.logDir(), 0700); !st) return unexpected(st.error());
  std::string agentsDir = std::filesystem::path(out.plistPath).parent_path().string();
  if (auto st = makeDirs(agentsDir, 0755); !st) return unexpected(st.error());
  // launchd reads the job as its own user, so the file is 0644 rather than private.
  if (auto st = writeFileAtomic(out.plistPath, launchAgentPlist(env, executable, service), 0644); !st) {
    return unexpected(st.error());
  }
  LaunchctlResult lint = runCombined(kPlutil, {"-lint", out.plistPath});
  if (lint.err) return fail("the LaunchAgent file is not valid: " + failureReason(lint.out, *lint.err));
  if (!env.RealHome) {
    out.note = "--home is set, so launchctl was not called. Load it with: launchctl bootstrap " + guiDomain() + " " +
               out.plistPath;
    return out;
  }
  if (auto st = reloadLaunchAgent(out.plistPath, stop); !st) return unexpected(st.error());
  out.loaded = true;
  return out;
}

Result<RemovedAgent> uninstallLaunchAgent(const Env& env) {
  RemovedAgent out;
  std::string path = env.launchAgentPath();
  if (!fileExists(path)) return out;
  if (env.RealHome) {
    (void)launchctl({"bootout", agentJob()});
  } else {
    out.note = "--home is set, so launchctl was not called.";
  }
  if (unlink(path.c_str()) != 0) return unexpected(sysError("remove", path, errno));
  out.removed = true;
  return out;
}

bool restartAgentIfInstalled(const Env& env, StopToken stop) {
  if (!env.RealHome || !fileExists(env.launchAgentPath())) return false;
  if (!launchctl({"kickstart", "-k", agentJob()}, stop).err) return true;
  return reloadLaunchAgent(env.launchAgentPath(), stop).has_value();
}

AgentStatus agentLoaded() {
  AgentStatus out;
  LaunchctlResult r = launchctl({"print", agentJob()});
  if (r.err) return out;
  out.loaded = true;
  for (const auto& l : split(r.out, '\n')) {
    std::string t = trim(l);
    if (startsWith(t, "state = ")) {
      out.state = t.substr(8);
      break;
    }
  }
  return out;
}

Result<bool> removeLegacyAgent(const Env& env) {
  std::string path = env.legacyLaunchAgentPath();
  if (!fileExists(path)) return false;
  if (env.RealHome) (void)launchctl({"bootout", guiDomain() + "/" + kLegacyAgentLabel});
  if (unlink(path.c_str()) != 0) return unexpected(sysError("remove", path, errno));
  return true;
}

}  // namespace qp
