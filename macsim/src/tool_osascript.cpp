// osascript and osacompile: the Messages simulator.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <thread>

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

// The major version the scenario's sw_vers reports; 0 when unreadable.
// Big Sur also reports itself as 10.16 (to programs built for older
// releases, or with SYSTEM_VERSION_COMPAT=1): that is 11.
int macOSMajor(const Scenario& sc) {
  std::string v = sc.str("macOSVersion", "14.5");
  try {
    std::size_t dot = 0;
    int major = std::stoi(v, &dot);
    if (major == 10 && dot < v.size() && v[dot] == '.' && std::atoi(v.c_str() + dot + 1) >= 16) return 11;
    return major;
  } catch (...) {
    return 0;
  }
}

// Messages on OS X 10.x has no "account" or "participant" classes, so the
// modern words are unknown identifiers to the compiler. No public paste of
// this exact case was found; the wording follows the compiler's form for an
// unknown identifier (see data/osascript-error-2741-unknown-identifier-modeled.txt).
void printVocabularyError(const std::string& script) {
  std::size_t at = script.find(" account whose");
  std::size_t start = at == std::string::npos ? 0 : at + 1;
  std::fprintf(stderr, "%zu:%zu: syntax error: Expected end of line, etc. but found identifier. (-2741)\n", start,
               start + 7);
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

// Work that happens after osascript has returned runs in a detached process
// that holds none of the caller's pipes. True in that process, which must
// end with _exit.
bool detached() {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid != 0) return false;
  ::setsid();
  int devnull = ::open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
  }
  ::close_range(3, ~0U, 0);
  return true;
}

struct Taken {
  nlohmann::json behaviour;
  bool denied = false;      // Automation refused the run
  bool notRunning = false;  // Messages was not running and could not be started
};

// What this hand-over does: the first queued behaviour, else "send".
// Also applies Messages' launch and the Automation prompt, which change the
// scenario for later runs.
Taken takeBehaviour(const RootFiles& files) {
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
  // "tell application" starts Messages when it is not running; one that
  // cannot be started answers -600 (data/osascript-error-600-not-running.txt).
  if (!sc.flag("messagesRunning", true)) {
    if (!sc.flag("messagesLaunches", true)) {
      if (changed && lock.held()) saveScenario(files.scenario(), sc.json());
      return {behaviour, false, true};
    }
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
  return {behaviour, denied, false};
}

}  // namespace

namespace {

// The row Messages writes for a hand-over, and its delivery: at once, or
// `deliverAfterMs` later (from a detached process unless this already is one).
int storeRow(const std::filesystem::path& dbPath, NewMessage m, const std::string& mode, std::int64_t afterMs,
             DateUnit unit, bool inDetached) {
  bool deliverNow = mode == "delivered" && afterMs <= 0;
  m.isSent = mode != "error";
  // "deliveredUndated": marked delivered, but no delivery time was stored.
  m.isDelivered = deliverNow || mode == "deliveredUndated";
  m.dateDelivered = deliverNow ? m.date : 0;
  std::int64_t rowid = 0;
  {
    // Closed before any fork: an SQLite connection must not cross one.
    auto store = ChatStore::open(dbPath);
    if (!store) {
      std::fprintf(stderr, "macsim: %s\n", store.error().c_str());
      return 1;
    }
    auto inserted = store->insert(m);
    if (!inserted) {
      std::fprintf(stderr, "macsim: %s\n", inserted.error().c_str());
      return 1;
    }
    rowid = *inserted;
  }
  if (mode == "delivered" && !deliverNow && (inDetached || detached())) {
    sleepMs(afterMs);
    if (auto again = ChatStore::open(dbPath)) (void)again->markDelivered(rowid, appleNow(unit));
    ::_exit(0);
  }
  return 0;
}

}  // namespace

int runOsascript(ToolContext& ctx) {
  std::string script = collectScript(ctx.args, nullptr);
  auto req = parseSendScript(script);
  if (!req) {
    printSyntaxError(script);
    return 1;
  }
  // Each release of Messages knows one vocabulary: before macOS 11 the modern
  // words do not compile; from 11 on the old words compile and run, but
  // Messages sends nothing and reports no error.
  int major = macOSMajor(Scenario::load(ctx.files.scenario()));
  bool oldMessages = major >= 1 && major <= 10;
  if (!req->legacy && oldMessages) {
    printVocabularyError(script);
    return 1;
  }
  Taken taken = takeBehaviour(ctx.files);
  const nlohmann::json& behaviour = taken.behaviour;
  Scenario sc = Scenario::load(ctx.files.scenario());
  std::string mode = Scenario::strOf(behaviour, "mode", "delivered");
  if (taken.notRunning) {
    appendHandover(ctx.files.handovers(), *req, "notRunning");
    printExecutionError(script, *req, -600, "");
    return 1;
  }
  if (taken.denied) {
    appendHandover(ctx.files.handovers(), *req, "denied");
    printExecutionError(script, *req, -1743, "");
    return 1;
  }
  if (req->legacy && !oldMessages && major != 0) {
    appendHandover(ctx.files.handovers(), *req, "ignored");
    return 0;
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
  NewMessage m;
  m.handle = Scenario::strOf(behaviour, "handleForm", "canonical") == "asGiven" ? req->recipient
                                                                               : canonicalHandle(req->recipient);
  m.service = Scenario::strOf(behaviour, "storedService", req->service);
  // Recent releases leave the text column empty for a scripted send and keep
  // the text only in the archived attributedBody; older ones fill both.
  bool hasBodyColumn = false;
  if (auto probe = ChatStore::open(dbPath)) hasBodyColumn = probe->hasColumn("message", "attributedBody");
  std::string body =
      Scenario::strOf(behaviour, "body", hasBodyColumn && unit == DateUnit::nanoseconds ? "attributedBody" : "both");
  if (body == "attributedBody" && hasBodyColumn) {
    m.body = attributedBodyFor(req->text);
  } else {
    m.text = req->text;
    m.withBody = body == "both";
  }
  m.fromMe = true;
  m.date = appleNow(unit);
  m.error = mode == "error" ? Scenario::numOf(behaviour, "errorNumber", 1) : 0;
  std::int64_t afterMs = Scenario::numOf(behaviour, "deliverAfterMs", 0);
  // The row may reach chat.db only after osascript has returned.
  std::int64_t rowAfterMs = Scenario::numOf(behaviour, "rowAfterMs", 0);
  if (rowAfterMs > 0) {
    if (!detached()) return 0;
    sleepMs(rowAfterMs);
    (void)storeRow(dbPath, std::move(m), mode, afterMs, unit, true);
    ::_exit(0);
  }
  return storeRow(dbPath, std::move(m), mode, afterMs, unit, false);
}

int runOsacompile(ToolContext& ctx) {
  std::string out;
  std::string script = collectScript(ctx.args, &out);
  Scenario sc = Scenario::load(ctx.files.scenario());
  auto req = parseSendScript(script);
  if (!req || !sc.flag("compiles", true)) {
    printSyntaxError(script);
    return 1;
  }
  int major = macOSMajor(sc);
  if (!req->legacy && major >= 1 && major <= 10) {
    printVocabularyError(script);
    return 1;
  }
  if (!out.empty() && out != "/dev/null") writeFileAtomic(out, "");
  return 0;
}

}  // namespace macsim
