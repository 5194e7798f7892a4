// osascript and osacompile: the Messages simulator.

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <iterator>
#include <thread>
#include <unistd.h>

#include "chat_store.h"
#include "handover_log.h"
#include "responsible.h"
#include "send_script.h"
#include "tools.h"
#include "typedstream_writer.h"

namespace macsim {
namespace {

// The script as the runner would compile it: the -e lines joined by line
// feeds, else the named file, else standard input.
std::string collectScript(const std::vector<std::string>& args, std::string* outputFile) {
  std::string script;
  bool sawE = false;
  std::string file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-e" && i + 1 < args.size()) {
      if (sawE) script += "\n";
      script += args[++i];
      sawE = true;
    } else if ((args[i] == "-o" || args[i] == "-l" || args[i] == "-s") && i + 1 < args.size()) {
      if (args[i] == "-o" && outputFile) *outputFile = args[i + 1];
      ++i;
    } else if (!args[i].starts_with("-") && file.empty()) {
      file = args[i];
    }
  }
  if (sawE) return script;
  if (!file.empty()) {
    readFile(file, script);
    return script;
  }
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

void printSyntaxError(const std::string& script) {
  // The compiler's form (see data/osascript-error-2741-syntax.txt).
  std::fprintf(stderr, "0:%zu: syntax error: Expected end of line, etc. but found unknown token. (-2741)\n",
               script.size());
}

std::pair<std::size_t, std::size_t> lineRange(const std::string& script, int line) {
  std::size_t start = 0;
  for (int i = 1; i < line; ++i) {
    std::size_t nl = script.find('\n', start);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  while (start < script.size() && script[start] == '\t') ++start;
  std::size_t end = script.find('\n', start);
  return {start, end == std::string::npos ? script.size() : end};
}

// The runner's "start:end: execution error: message (number)" line, worded
// as the real ones in data/osascript-*.txt.
void printExecutionError(const std::string& script, const SendRequest& req, std::int64_t number,
                         const std::string& custom) {
  const char* account = req.legacy ? "service" : "account";
  const char* participant = req.legacy ? "buddy" : "participant";
  std::string msg;
  int line = 4;
  switch (number) {
    case -1743: msg = "Not authorized to send Apple events to Messages."; break;
    case -1728:
      msg = std::string("Messages got an error: Can\u2019t get ") + participant + " \"" + req.recipient + "\" of " +
            account + " 1 whose service type = " + req.service + ".";
      line = 3;
      break;
    case -1719:
      msg = std::string("Messages got an error: Can\u2019t get ") + account +
            " 1 whose service type = " + req.service + ". Invalid index.";
      line = 2;
      break;
    case -1712: msg = "Messages got an error: AppleEvent timed out."; break;
    case -600: msg = "Messages got an error: Application isn\u2019t running."; break;
    default: msg = "Messages got an error: An error of type " + std::to_string(number) + " has occurred."; break;
  }
  if (!custom.empty()) msg = custom;
  auto [start, end] = lineRange(script, line);
  std::fprintf(stderr, "%zu:%zu: execution error: %s (%lld)\n", start, end, msg.c_str(),
               static_cast<long long>(number));
}

std::string canonicalHandle(const std::string& to) {
  if (to.find('@') != std::string::npos) {
    std::string s = to;
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  std::string digits;
  for (char c : to) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  if (digits.empty()) return to;
  return (to.find('+') != std::string::npos ? "+" : "") + digits;
}

void sleepMs(std::int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Delivery that arrives after osascript has returned: a detached process
// that holds none of the caller's pipes.
void deliverLater(const std::filesystem::path& db, std::int64_t rowid, std::int64_t afterMs, DateUnit unit) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid != 0) return;
  ::setsid();
  int devnull = ::open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
  }
  ::close_range(3, ~0U, 0);
  sleepMs(afterMs);
  if (auto store = ChatStore::open(db)) (void)store->markDelivered(rowid, appleNow(unit));
  ::_exit(0);
}

// What this hand-over does: the first queued behaviour, else "send".
// Also applies Messages' launch and the Automation prompt, which change the
// scenario for later runs. Returns the behaviour and whether Automation
// refused the run.
std::pair<nlohmann::json, bool> takeBehaviour(const RootFiles& files) {
  ScenarioLock lock(files.scenarioLock());
  Scenario sc = Scenario::load(files.scenario());
  bool changed = false;
  nlohmann::json behaviour = sc.json().contains("send") ? sc.json()["send"] : nlohmann::json::object();
  auto& queue = sc.json()["sendQueue"];
  if (queue.is_array() && !queue.empty()) {
    behaviour = queue.front();
    queue.erase(queue.begin());
    changed = true;
  } else if (!queue.is_array()) {
    sc.json().erase("sendQueue");
  }
  // "tell application" starts Messages when it is not running.
  if (!sc.flag("messagesRunning", true)) {
    sc.json()["messagesRunning"] = true;
    changed = true;
  }
  bool denied = false;
  Responsible who = responsibleProgram(files);
  std::string automation = automationState(sc, who);
  if (automation == "notAsked") {
    bool allow = sc.str("automationAnswer", "allow") == "allow";
    storeAutomation(sc, who, allow ? "granted" : "denied");
    changed = true;
    denied = !allow;
  } else if (automation == "denied") {
    denied = true;
  }
  if (changed && lock.held()) saveScenario(files.scenario(), sc.json());
  return {behaviour, denied};
}

}  // namespace

int runOsascript(ToolContext& ctx) {
  std::string script = collectScript(ctx.args, nullptr);
  auto req = parseSendScript(script);
  if (!req) {
    printSyntaxError(script);
    return 1;
  }
  auto [behaviour, denied] = takeBehaviour(ctx.files);
  Scenario sc = Scenario::load(ctx.files.scenario());
  std::string mode = Scenario::strOf(behaviour, "mode", "delivered");
  if (denied) {
    appendHandover(ctx.files.handovers(), *req, "denied");
    printExecutionError(script, *req, -1743, "");
    return 1;
  }
  appendHandover(ctx.files.handovers(), *req, mode);
  sleepMs(Scenario::numOf(behaviour, "delayMs", 0));

  if (mode == "hang") {
    sleepMs(Scenario::numOf(behaviour, "hangMs", 600000));
    return 0;
  }
  if (mode == "silent") return 0;
  if (mode == "fail") {
    printExecutionError(script, *req, Scenario::numOf(behaviour, "osaError", -1728),
                        Scenario::strOf(behaviour, "osaMessage", ""));
    return 1;
  }

  DateUnit unit = sc.str("dateUnit", "ns") == "s" ? DateUnit::seconds : DateUnit::nanoseconds;
  std::filesystem::path dbPath = sc.str("chatDB", ctx.files.defaultChatDB().string());
  auto store = ChatStore::open(dbPath);
  if (!store) {
    std::fprintf(stderr, "macsim: %s\n", store.error().c_str());
    return 1;
  }
  NewMessage m;
  m.handle = Scenario::strOf(behaviour, "handleForm", "canonical") == "asGiven" ? req->recipient
                                                                               : canonicalHandle(req->recipient);
  m.service = Scenario::strOf(behaviour, "storedService", req->service);
  std::string body = Scenario::strOf(behaviour, "body", "both");
  if (body == "attributedBody") {
    // Recent releases leave the text column empty and keep only the archive.
    m.body = attributedBodyFor(req->text);
  } else {
    m.text = req->text;
    m.withBody = body == "both";
  }
  m.fromMe = true;
  m.date = appleNow(unit);
  m.isSent = mode != "error";
  std::int64_t afterMs = Scenario::numOf(behaviour, "deliverAfterMs", 0);
  bool deliverNow = mode == "delivered" && afterMs <= 0;
  m.isDelivered = deliverNow;
  m.dateDelivered = deliverNow ? m.date : 0;
  m.error = mode == "error" ? Scenario::numOf(behaviour, "errorNumber", 1) : 0;
  auto rowid = store->insert(m);
  if (!rowid) {
    std::fprintf(stderr, "macsim: %s\n", rowid.error().c_str());
    return 1;
  }
  if (mode == "delivered" && !deliverNow) deliverLater(dbPath, *rowid, afterMs, unit);
  return 0;
}

int runOsacompile(ToolContext& ctx) {
  std::string out;
  std::string script = collectScript(ctx.args, &out);
  Scenario sc = Scenario::load(ctx.files.scenario());
  if (!parseSendScript(script) || !sc.flag("compiles", true)) {
    printSyntaxError(script);
    return 1;
  }
  if (!out.empty() && out != "/dev/null") writeFileAtomic(out, "");
  return 0;
}

}  // namespace macsim
