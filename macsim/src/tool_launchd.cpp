// launchctl and plutil: a small launchd that remembers loaded jobs, and a
// property-list checker that really reads the file.
//
// As on macOS, bootout returns while launchd is still tearing the job down;
// until that ends (launchd.teardownMs, 5 s by default) print still finds the
// job and bootstrap fails with error 5. A gui/ domain without a login session
// (launchd.guiSession false) refuses bootstrap with error 125.

#include <unistd.h>

#include <cstdio>

#include "launchd_jobs.h"
#include "plist_xml.h"
#include "tools.h"

namespace macsim {
namespace {

struct Target {
  std::string domain;  // "gui/501"
  std::string label;   // empty for a bare domain
};

Target splitTarget(const std::string& t) {
  // gui/<uid>/<label>, user/<uid>/<label> or system/<label>
  std::size_t first = t.find('/');
  if (first == std::string::npos) return {t, ""};
  if (t.compare(0, first, "system") == 0) return {"system", t.substr(first + 1)};
  std::size_t second = t.find('/', first + 1);
  if (second == std::string::npos) return {t, ""};
  return {t.substr(0, second), t.substr(second + 1)};
}

std::string domainWords(const std::string& domain) {
  std::size_t slash = domain.find('/');
  if (slash == std::string::npos) return domain;
  return "user " + domain.substr(0, slash) + ": " + domain.substr(slash + 1);
}

nlohmann::json loadJobs(const RootFiles& f) {
  std::string text;
  if (!readFile(f.launchd(), text)) return nlohmann::json::object();
  auto j = parseJsonLenient(text);
  if (!j || !j->is_object()) return nlohmann::json::object();
  dropTornDown(*j, nowMs());
  return *j;
}

// Outputs as data/launchctl-bootstrap-5-io-error.txt and
// data/launchctl-bootstrap-125-no-gui-domain.txt.
int bootstrapFailed(int code) {
  if (code == 5) {
    std::fputs(readDataFile("launchctl-bootstrap-5-io-error.txt").c_str(), stderr);
  } else if (code == 125) {
    std::fputs(readDataFile("launchctl-bootstrap-125-no-gui-domain.txt").c_str(), stderr);
  } else {
    std::fprintf(stderr, "Bootstrap failed: %d: Input/output error\n", code);
  }
  return code;
}

int notFound(const Target& t) {
  std::fprintf(stderr, "Could not find service \"%s\" in domain for %s\n", t.label.c_str(),
               domainWords(t.domain).c_str());
  return 113;
}

std::expected<PlistNode, std::string> readPlist(const std::string& path) {
  std::string text;
  if (!readFile(path, text)) return std::unexpected("missing");
  auto p = parsePlistXml(text);
  if (!p || p->kind != PlistNode::Kind::dict) return std::unexpected("invalid");
  return *p;
}

int nextPid(nlohmann::json& jobs) {
  std::int64_t pid = Scenario::numOf(jobs, "_nextPid", 24784);
  jobs["_nextPid"] = pid + 1;
  return static_cast<int>(pid);
}

int bootstrap(ToolContext& ctx, const std::vector<std::string>& a) {
  if (a.size() < 3) {
    std::fprintf(stderr, "Usage: launchctl bootstrap <domain-target> [service-path, service-path2, ...]\n");
    return 64;
  }
  Scenario sc = Scenario::load(ctx.files.scenario());
  const nlohmann::json& launchd = sc.json()["launchd"];
  if (std::int64_t forced = Scenario::numOf(launchd, "bootstrapError", 0); forced != 0) {
    return bootstrapFailed(static_cast<int>(forced));
  }
  if (a[1].starts_with("gui/") && !Scenario::flagOf(launchd, "guiSession", true)) return bootstrapFailed(125);
  bool exec = Scenario::flagOf(launchd, "exec", false);
  std::vector<std::string> started;
  {
    ScenarioLock lock(ctx.files.scenarioLock());
    nlohmann::json jobs = loadJobs(ctx.files);
    for (std::size_t i = 2; i < a.size(); ++i) {
      auto plist = readPlist(a[i]);
      if (!plist && plist.error() == "missing") {
        std::fprintf(stderr, "Bootstrap failed: 2: No such file or directory\n");
        return 2;
      }
      const PlistNode* label = plist ? plist->find("Label") : nullptr;
      if (!label || label->kind != PlistNode::Kind::string) return bootstrapFailed(5);
      std::string key = a[1] + "/" + label->text;
      // Loaded, or still being torn down after a bootout.
      if (jobs.contains(key)) return bootstrapFailed(5);
      nlohmann::json job = jobFromPlist(a[i], *plist);
      bool starts = Scenario::flagOf(job, "runAtLoad", false) || Scenario::flagOf(job, "keepAlive", false) ||
                    job.contains("keepAliveSuccessfulExit");
      if (exec && starts) {
        job["state"] = "spawn scheduled";
        started.push_back(key);
      } else if (launchd.contains("exitStatus")) {
        // The program ran once and exited; launchd waits to start it again
        // when KeepAlive says so.
        int status = static_cast<int>(Scenario::numOf(launchd, "exitStatus", 0));
        job["lastExit"] = status;
        job["state"] = restartsAfter(job, status) ? "spawn scheduled" : "not running";
      } else {
        job["pid"] = nextPid(jobs);
        job["state"] = "running";
      }
      jobs[key] = job;
    }
    writeFileAtomic(ctx.files.launchd(), dumpJson(jobs, 2) + "\n");
  }
  for (const auto& key : started) startSupervisor(ctx.files, key);
  return 0;
}

int bootout(ToolContext& ctx, const std::vector<std::string>& a) {
  if (a.size() < 2) {
    std::fprintf(stderr,
                 "Usage: launchctl bootout <domain-target> [service-path1, service-path2, ...] | <service-target>\n");
    return 64;
  }
  ScenarioLock lock(ctx.files.scenarioLock());
  nlohmann::json jobs = loadJobs(ctx.files);
  std::vector<std::string> keys;
  if (a.size() == 2) {
    keys.push_back(a[1]);
  } else {
    for (std::size_t i = 2; i < a.size(); ++i) {
      auto plist = readPlist(a[i]);
      const PlistNode* label = plist ? plist->find("Label") : nullptr;
      keys.push_back(a[1] + "/" + (label ? label->text : std::string()));
    }
  }
  Scenario sc = Scenario::load(ctx.files.scenario());
  std::int64_t until = nowMs() + Scenario::numOf(sc.json()["launchd"], "teardownMs", 5000);
  for (const auto& key : keys) {
    if (!jobs.contains(key) || key.starts_with("_") || jobs[key].contains("tearingDownUntil")) {
      std::fprintf(stderr, "Boot-out failed: 3: No such process\n");
      return 3;
    }
    stopSupervisor(jobs[key]);
    nlohmann::json& job = jobs[key];
    job.erase("pid");
    job["state"] = "not running";
    job["tearingDownUntil"] = until;
  }
  writeFileAtomic(ctx.files.launchd(), dumpJson(jobs, 2) + "\n");
  return 0;
}

int print(ToolContext& ctx, const std::vector<std::string>& a) {
  if (a.size() != 2) {
    std::fprintf(stderr, "Usage: launchctl print <domain-target> | <service-target>\n");
    return 64;
  }
  Target t = splitTarget(a[1]);
  nlohmann::json jobs = loadJobs(ctx.files);
  if (t.label.empty() || !jobs.contains(a[1])) return notFound(t);
  const auto& job = jobs[a[1]];
  Scenario sc = Scenario::load(ctx.files.scenario());
  std::string state = Scenario::strOf(sc.json()["launchd"], "state", Scenario::strOf(job, "state", "running"));
  // Laid out as data/launchctl-print-system-running-osx10.10-truncated.txt.
  std::string program = job["program"].empty() ? "" : job["program"][0].get<std::string>();
  std::printf("%s = {\n    active count = %d\n    path = %s\n    state = %s\n\n    program = %s\n    arguments = {\n",
              a[1].c_str(), state == "running" ? 1 : 0, Scenario::strOf(job, "path", "").c_str(), state.c_str(),
              program.c_str());
  for (const auto& arg : job["program"]) std::printf("        %s\n", arg.get<std::string>().c_str());
  std::printf("    }\n\n    domain = com.apple.xpc.launchd.%s\n\n    runs = %lld\n",
              t.domain.starts_with("gui/") ? "domain.user.gui" : "domain.system",
              static_cast<long long>(Scenario::numOf(job, "runs", 1)));
  if (state == "running") std::printf("    pid = %lld\n", static_cast<long long>(Scenario::numOf(job, "pid", 0)));
  if (job.contains("lastExit")) {
    std::printf("    last exit code = %lld\n}\n", static_cast<long long>(Scenario::numOf(job, "lastExit", 0)));
  } else {
    std::printf("    last exit code = (never exited)\n}\n");
  }
  return 0;
}

int kickstart(ToolContext& ctx, const std::vector<std::string>& a) {
  std::string target;
  bool printPid = false;
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (a[i] == "-p")
      printPid = true;
    else if (!a[i].starts_with("-"))
      target = a[i];
  }
  if (target.empty()) {
    std::fprintf(stderr, "Usage: launchctl kickstart [-kp] <service-target>\n");
    return 64;
  }
  Scenario sc = Scenario::load(ctx.files.scenario());
  bool exec = Scenario::flagOf(sc.json()["launchd"], "exec", false);
  std::int64_t pid = 0;
  {
    ScenarioLock lock(ctx.files.scenarioLock());
    nlohmann::json jobs = loadJobs(ctx.files);
    if (!jobs.contains(target) || target.starts_with("_") || jobs[target].contains("tearingDownUntil")) {
      return notFound(splitTarget(target));
    }
    auto& job = jobs[target];
    job["runs"] = Scenario::numOf(job, "runs", 1) + 1;
    if (exec) {
      stopSupervisor(job);
      job.erase("supervisor");
      job.erase("group");
      job["state"] = "spawn scheduled";
    } else {
      job["pid"] = pid = nextPid(jobs);
      job["state"] = "running";
    }
    writeFileAtomic(ctx.files.launchd(), dumpJson(jobs, 2) + "\n");
  }
  if (exec) startSupervisor(ctx.files, target);
  if (printPid) std::printf("service spawned with pid: %lld\n", static_cast<long long>(pid));
  return 0;
}

}  // namespace

int runLaunchctl(ToolContext& ctx) {
  const auto& a = ctx.args;
  if (a.empty()) {
    std::fprintf(stderr, "Usage: launchctl <subcommand> ... | help [subcommand]\n");
    return 64;
  }
  if (a[0] == "bootstrap") return bootstrap(ctx, a);
  if (a[0] == "bootout") return bootout(ctx, a);
  if (a[0] == "print") return print(ctx, a);
  if (a[0] == "kickstart") return kickstart(ctx, a);
  if (a[0] == "list") {
    std::printf("PID\tStatus\tLabel\n");
    const auto jobs = loadJobs(ctx.files);  // items() only refers to it
    for (const auto& [key, job] : jobs.items()) {
      if (key.starts_with("_")) continue;
      std::printf("%lld\t0\t%s\n", static_cast<long long>(Scenario::numOf(job, "pid", 0)),
                  splitTarget(key).label.c_str());
    }
    return 0;
  }
  std::fprintf(stderr, "Unrecognized subcommand: %s\n", a[0].c_str());
  return 64;
}

int runPlutil(ToolContext& ctx) {
  std::vector<std::string> files;
  bool lint = false;
  for (const auto& a : ctx.args) {
    if (a == "-lint")
      lint = true;
    else if (a == "-s")
      continue;
    else
      files.push_back(a);
  }
  if (!lint || files.empty()) {
    std::fprintf(stderr, "plutil: only -lint is available here\n");
    return 1;
  }
  int status = 0;
  for (const auto& f : files) {
    std::string text;
    if (!readFile(f, text)) {
      std::printf("%s: file does not exist or is not readable or is not a regular file\n", f.c_str());
      status = 1;
      continue;
    }
    // Outputs as data/plutil-lint-ok.txt and data/plutil-lint-fail-*.txt.
    auto p = parsePlistXml(text);
    if (p) {
      std::printf("%s: OK\n", f.c_str());
    } else {
      std::printf("%s: %s at line %d\n", f.c_str(), p.error().reason.c_str(), p.error().line);
      status = 1;
    }
  }
  return status;
}

}  // namespace macsim
