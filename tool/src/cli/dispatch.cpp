#include "cli/dispatch.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "cli/command_table.h"
#include "cli/output.h"
#include "cli/reporter.h"
#include "cli/suggest.h"
#include "cli/usage.h"
#include "config/build_settings.h"
#include "config/mac_settings_copy.h"
#include "config/private_json.h"
#include "config/settings.h"
#include "util/fd_output.h"
#include "util/strings.h"

namespace qp {
namespace {

bool isHelpWord(const std::string& s) { return s == "-h" || s == "help" || s == "--help"; }

bool hasJsonFlag(const std::vector<std::string>& args, size_t from) {
  for (size_t i = from; i < args.size(); ++i) {
    if (args[i] == "--") return false;
    if (args[i] == "--json" || args[i] == "-json" || args[i] == "--json=true") return true;
  }
  return false;
}

// " (did you mean NAME?)" for a close name, else nothing.
std::string didYouMean(const std::string& word, const std::vector<std::string>& names) {
  std::string near = closestName(word, names);
  return near.empty() ? std::string() : fmt::format(" (did you mean {}?)", near);
}

// A settings folder left where macOS keeps it is brought over once on other
// systems; a failure is told once, like the former product's below.
void bringOverMacSettings(App& app) {
  std::vector<std::string> copied;
  auto done = copyMacSettings(app.env, &copied);
  if (!done) {
    std::string mark = app.env.ConfigDir + "/.library-warned";
    struct stat st{};
    if (lstat(mark.c_str(), &st) != 0) {
      app.err << "warning: could not bring over the settings from " << app.env.macConfigDir() << ": "
              << done.error().text() << "\n";
      (void)writePrivateJSON(mark, Json{{"at", isoSeconds(nowTime())}});
    }
  } else {
    copied = *done;
  }
  if (!copied.empty()) {
    app.err << fmt::format("Copied your settings ({}) from {} to {}. The old folder is kept.\n", join(copied, ", "),
                           app.env.macConfigDir(), app.env.ConfigDir);
  }
}

void bringOverLegacySettings(App& app) {
  std::vector<std::string> moved;
  auto migrated = migrateLegacyConfig(app.env, &moved);
  if (!migrated) {
    // The old files stay as they are, so the same failure would come back on
    // every run: it is told once, and a mark in the new folder remembers that.
    std::string mark = app.env.ConfigDir + "/.ferrylink-warned";
    struct stat st{};
    if (lstat(mark.c_str(), &st) != 0) {
      app.err << "warning: could not bring over the old Ferrylink settings: " << migrated.error().text() << "\n";
      (void)writePrivateJSON(mark, Json{{"at", isoSeconds(nowTime())}});
    }
  } else {
    moved = *migrated;
  }
  if (!moved.empty()) {
    app.err << fmt::format("Moved your settings ({}) from {} to {}. The old folder is kept.\n", join(moved, ", "),
                           app.env.legacyConfigDir(), app.env.ConfigDir);
  }
}

}  // namespace

Result<GlobalTaken> takeGlobal(const std::vector<std::string>& args, const std::string& name) {
  GlobalTaken t;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      t.rest.insert(t.rest.end(), args.begin() + static_cast<long>(i), args.end());
      break;
    }
    if (a == "--" + name || a == "-" + name) {
      if (i + 1 >= args.size()) return fail(fmt::format("--{} needs a value", name));
      t.value = args[++i];
      continue;
    }
    if (startsWith(a, "--" + name + "=")) {
      t.value = a.substr(name.size() + 3);
      continue;
    }
    t.rest.push_back(a);
  }
  return t;
}

Outcome cmdVersion(App& app, const Args& /*args*/) {
  // A failed write is left to the dispatcher's check of standard output,
  // which lets a closed pipe end the command quietly.
  if (!app.json) return Report{.text = fmt::format("quillpost {}\n", kVersion)};
  (void)writeJSONLine(app.out, Json{{"version", kVersion}});
  return done();
}

namespace {

// One run without the final check of standard output; longRunning is set for
// the relay, whose output may go away while it keeps working.
int runWords(const std::vector<std::string>& argsIn, std::ostream& out, std::ostream& err, bool& longRunning) {
  auto taken = takeGlobal(argsIn, "home");
  if (!taken) {
    err << "error: " << taken.error().text() << "\n";
    return kExitUsage;
  }
  std::vector<std::string> args = taken->rest;
  if (args.empty()) {
    out << generalUsage();
    return kExitOk;
  }
  if (isHelpWord(args[0])) {
    if (args.size() == 1 || isHelpWord(args[1])) {
      // A help word after a help word would otherwise ask for help forever.
      out << generalUsage();
      return kExitOk;
    }
    std::vector<std::string> again(args.begin() + 1, args.end());
    again.push_back("--help");
    if (!taken->value.empty()) again.insert(again.begin(), {"--home", taken->value});
    return runWords(again, out, err, longRunning);
  }
  std::string word = args[0] == "-v" || args[0] == "--version" ? "version" : args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  const Command* command = findCommand(commands(), word);
  if (command && command->beforeHome) {
    App app{Env{}, out, err, hasJsonFlag(args, 1)};
    return report(app, command->run(app, rest));
  }
  auto env = newEnv(taken->value);
  App app{env ? *env : Env{}, out, err, hasJsonFlag(args, 1)};
  if (env) {
    bringOverMacSettings(app);
    bringOverLegacySettings(app);
  } else {
    // Help needs no home folder: the command reads its flags first and stops
    // with this error only when it would go on to its work.
    app.env.unknownBecause = env.error().text();
  }

  if (command && command->run) {
    const Command* sub = command->subcommands && !rest.empty() ? findCommand(command->subcommands(), rest[0]) : nullptr;
    longRunning = (sub ? sub : command)->longRunning;
    return report(app, command->run(app, rest));
  }
  return report(app, usageFailure(fmt::format("unknown command {}{}. Run `quillpost help`.", quote(word),
                                              didYouMean(word, suggestionNames(commands())))));
}

// A write to standard output that failed is the command's failure, told once;
// a reader that went away (a closed pipe) ends the command quietly.
int finishOutput(int code, std::ostream& out, std::ostream& err) {
  out.flush();
  if (out) return code;
  int why = outputError(out);
  if (why == EPIPE) return code;
  err << "error: could not write the output: " << std::strerror(why) << "\n";
  err.flush();
  return kExitError;
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool longRunning = false;
  int code = runWords(args, out, err, longRunning);
  return longRunning ? code : finishOutput(code, out, err);
}

Outcome cmdRelay(App& app, const Args& args) {
  if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") return Report{.text = relayUsage()};
  const std::string& word = args[0];
  Args rest(args.begin() + 1, args.end());
  if (const Command* command = findCommand(relayCommands(), word)) return command->run(app, rest);
  return usageFailure(
      fmt::format("unknown relay command {}{}", quote(word), didYouMean(word, suggestionNames(relayCommands()))),
      relayUsage());
}

}  // namespace qp
