#include "launchd_jobs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "scenario.h"

namespace macsim {
namespace {

nlohmann::json loadJobsFile(const RootFiles& f) {
  std::string text;
  if (!readFile(f.launchd(), text)) return nlohmann::json::object();
  auto j = parseJsonLenient(text);
  return j && j->is_object() ? *j : nlohmann::json::object();
}

void saveJobsFile(const RootFiles& f, const nlohmann::json& jobs) {
  writeFileAtomic(f.launchd(), dumpJson(jobs, 2) + "\n");
}

// The job as this supervisor runs it, or null when it was booted out or
// handed to another supervisor.
nlohmann::json* ownJob(nlohmann::json& jobs, const std::string& key) {
  if (!jobs.contains(key)) return nullptr;
  nlohmann::json& job = jobs[key];
  if (Scenario::numOf(job, "supervisor", 0) != getpid() || job.contains("tearingDownUntil")) return nullptr;
  return &job;
}

void redirect(const std::string& path, int fd) {
  if (path.empty()) return;
  int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return;
  ::dup2(out, fd);
  ::close(out);
}

// Runs in the forked child: the program with the job's environment on top of
// the caller's (the simulated Mac needs its root), its output in the log files.
// As launchd does, the job's label is in XPC_SERVICE_NAME (the privacy
// stand-ins read it to find the program responsible for the run).
[[noreturn]] void execProgram(const nlohmann::json& job, const std::string& label) {
  redirect(Scenario::strOf(job, "stdout", ""), 1);
  redirect(Scenario::strOf(job, "stderr", ""), 2);
  ::setenv("XPC_SERVICE_NAME", label.c_str(), 1);
  if (job.contains("environment") && job["environment"].is_object()) {
    for (const auto& [k, v] : job["environment"].items()) {
      if (v.is_string()) ::setenv(k.c_str(), v.get<std::string>().c_str(), 1);
    }
  }
  std::vector<std::string> args;
  for (const auto& a : job["program"]) args.push_back(a.get<std::string>());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (!args.empty()) ::execv(argv[0], argv.data());
  ::_exit(78);  // launchd's EX_CONFIG for a program it cannot start
}

void supervise(const RootFiles& files, const std::string& key) {
  std::int64_t maxRuns = 20;
  for (;;) {
    nlohmann::json program;
    {
      ScenarioLock lock(files.scenarioLock());
      nlohmann::json jobs = loadJobsFile(files);
      nlohmann::json* job = ownJob(jobs, key);
      if (!job) return;
      Scenario sc = Scenario::load(files.scenario());
      maxRuns = Scenario::numOf(sc.json()["launchd"], "maxRuns", 20);
      program = *job;
    }
    pid_t child = ::fork();
    if (child == 0) execProgram(program, key.substr(key.rfind('/') + 1));
    {
      ScenarioLock lock(files.scenarioLock());
      nlohmann::json jobs = loadJobsFile(files);
      if (nlohmann::json* job = ownJob(jobs, key)) {
        (*job)["pid"] = child;
        (*job)["state"] = "running";
        saveJobsFile(files, jobs);
      }
    }
    int wst = 0;
    while (::waitpid(child, &wst, 0) < 0 && errno == EINTR) {
    }
    int status = WIFEXITED(wst) ? WEXITSTATUS(wst) : 128 + WTERMSIG(wst);
    std::int64_t waitMs = 0;
    {
      ScenarioLock lock(files.scenarioLock());
      nlohmann::json jobs = loadJobsFile(files);
      nlohmann::json* job = ownJob(jobs, key);
      if (!job) return;
      (*job)["lastExit"] = status;
      job->erase("pid");
      std::int64_t runs = Scenario::numOf(*job, "runs", 1);
      bool again = restartsAfter(*job, status) && runs < maxRuns;
      (*job)["state"] = again ? "spawn scheduled" : "not running";
      if (again) (*job)["runs"] = runs + 1;
      if (!again) job->erase("group");  // nothing left to stop
      saveJobsFile(files, jobs);
      if (!again) return;
      Scenario sc = Scenario::load(files.scenario());
      waitMs = Scenario::numOf(sc.json()["launchd"], "throttleMs", Scenario::numOf(*job, "throttle", 10) * 1000);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
  }
}

}  // namespace

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

nlohmann::json jobFromPlist(const std::string& path, const PlistNode& plist) {
  nlohmann::json job = nlohmann::json::object();
  job["path"] = path;
  job["program"] = nlohmann::json::array();
  if (const PlistNode* args = plist.find("ProgramArguments")) {
    for (const auto& item : args->items) job["program"].push_back(item.text);
  }
  if (const PlistNode* env = plist.find("EnvironmentVariables"); env && env->kind == PlistNode::Kind::dict) {
    job["environment"] = nlohmann::json::object();
    for (const auto& e : env->entries) job["environment"][e.key] = e.value.text;
  }
  auto text = [&](const char* key) {
    const PlistNode* n = plist.find(key);
    return n ? n->text : std::string();
  };
  job["stdout"] = text("StandardOutPath");
  job["stderr"] = text("StandardErrorPath");
  job["runAtLoad"] = text("RunAtLoad") == "true";
  // KeepAlive: true (always), false or absent (never), or the SuccessfulExit
  // condition: true restarts after exit 0, false after any other exit.
  if (const PlistNode* keep = plist.find("KeepAlive")) {
    if (keep->kind == PlistNode::Kind::boolean) {
      job["keepAlive"] = keep->text == "true";
    } else if (const PlistNode* ok = keep->find("SuccessfulExit")) {
      job["keepAliveSuccessfulExit"] = ok->text == "true";
    }
  }
  // launchd.plist(5): ThrottleInterval defaults to 10 seconds.
  std::string throttle = text("ThrottleInterval");
  job["throttle"] = throttle.empty() ? 10 : std::atoll(throttle.c_str());
  job["runs"] = 1;
  return job;
}

bool restartsAfter(const nlohmann::json& job, int status) {
  if (job.contains("keepAliveSuccessfulExit")) return job["keepAliveSuccessfulExit"].get<bool>() == (status == 0);
  return Scenario::flagOf(job, "keepAlive", false);
}

bool tearingDown(const nlohmann::json& job, std::int64_t now) {
  return job.is_object() && job.contains("tearingDownUntil") && Scenario::numOf(job, "tearingDownUntil", 0) > now;
}

bool dropTornDown(nlohmann::json& jobs, std::int64_t now) {
  bool dropped = false;
  for (auto it = jobs.begin(); it != jobs.end();) {
    if (it.value().is_object() && it.value().contains("tearingDownUntil") && !tearingDown(it.value(), now)) {
      it = jobs.erase(it);
      dropped = true;
    } else {
      ++it;
    }
  }
  return dropped;
}

void startSupervisor(const RootFiles& files, const std::string& key) {
  std::fflush(nullptr);
  pid_t first = ::fork();
  if (first < 0) return;
  if (first > 0) {
    int st = 0;
    while (::waitpid(first, &st, 0) < 0 && errno == EINTR) {
    }
    return;
  }
  ::setsid();
  pid_t second = ::fork();
  if (second != 0) ::_exit(0);
  // Nothing of the caller's stays open: not its pipes, not the scenario lock.
  int devnull = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3; ++fd) ::dup2(devnull, fd);
  ::close_range(3, ~0U, 0);
  {
    ScenarioLock lock(files.scenarioLock());
    nlohmann::json jobs = loadJobsFile(files);
    if (!jobs.contains(key) || jobs[key].contains("tearingDownUntil")) ::_exit(0);
    jobs[key]["supervisor"] = getpid();
    jobs[key]["group"] = getpgrp();
    saveJobsFile(files, jobs);
  }
  supervise(files, key);
  ::_exit(0);
}

void stopSupervisor(const nlohmann::json& job) {
  std::int64_t group = Scenario::numOf(job, "group", 0);
  if (group > 1) ::kill(-static_cast<pid_t>(group), SIGTERM);
}

}  // namespace macsim
