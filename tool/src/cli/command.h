#pragma once
// What a command handler sees of the front end: the run (App), its arguments,
// the flag parser, the exit codes, and the Outcome it returns. The reporter
// writes every Outcome: handlers return values and failures and never choose
// between a JSON and a text form themselves.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app.h"
#include "cli/exit_code.h"
#include "cli/flags.h"
#include "util/error.h"
#include "util/json.h"

namespace qp {

using Args = std::vector<std::string>;

// What a command that worked reports: json for a run with --json, text
// otherwise (a report without json is text in either run). A report with
// neither only ends the command with exit, after output written on the way.
struct Report {
  Json json{};
  std::string text{};
  bool line = false;  // json on one line rather than indented; a failed write then exits 1
  int exit = kExitOk;
  std::optional<int> textExit{};  // when the text form ends with another code
};

// A command that failed. For people: "error: " and the error's text on
// standard error, the new-key hint for a 401, then hint and usage. For a run
// with --json: json, or {"ok":false,"error":{"code","message"}} on standard
// output when code is set; a failure with neither is told in words there too.
struct Failure {
  enum class Style {
    error,     // the error's text escaped for a terminal; a cancelled error is "error: interrupted" (exit 130)
    verbatim,  // "error: " and the text as it is (usage mistakes, which quote what was typed)
    plain,     // the text alone, as it is
  };
  Error error{};
  int exit = kExitError;
  Style style = Style::error;
  std::string hint{};                    // whole lines after the error line
  std::string usage{};                   // after the error line and a blank line
  std::string code{};                    // the JSON error code
  std::optional<std::string> message{};  // the JSON message when it is not the error's text
  Json json{};                           // the JSON written in place of the error object
  std::optional<int> jsonExit{};         // when the JSON form ends with another code
};

using Outcome = std::expected<Report, Failure>;

// A step of a command: its value, or how the command ends there.
template <typename T>
using Step = std::expected<T, Outcome>;

[[nodiscard]] inline Outcome done(int exit = kExitOk) { return Report{.exit = exit}; }
// The report of a command with both forms, building only the one this run
// prints: a listing's table costs nothing in a run with --json, and its JSON
// nothing in a run without.
template <typename MakeJson, typename MakeText>
[[nodiscard]] Report reportEither(const App& app, MakeJson&& makeJson, MakeText&& makeText) {
  if (app.json) return Report{.json = makeJson()};
  return Report{.text = makeText()};
}
// Ends a step with the command's outcome.
[[nodiscard]] inline std::unexpected<Outcome> stop(Outcome o) { return std::unexpected<Outcome>(std::move(o)); }
[[nodiscard]] inline std::unexpected<Failure> failed(Failure f) { return std::unexpected<Failure>(std::move(f)); }
// An error of the command's work: exit 1, or 130 when it was interrupted.
[[nodiscard]] std::unexpected<Failure> failed(Error err);
// A mistake in the command line: exit 64, the usage text after it when
// given; with a JSON code, told as JSON in a run with --json.
[[nodiscard]] std::unexpected<Failure> usageFailure(std::string message, std::string usage = {}, std::string code = {});
// The failure with its JSON error object: the code from the error's kind, the
// message the server's words for a server error, else the error's text.
[[nodiscard]] Failure withErrorCode(Failure f);
// The JSON error code for an error: the server's code, the HTTP status's, or
// the kind's ("network", "interrupted", ...).
[[nodiscard]] std::string errorCode(const Error& err);
// Adds "retryAfter" (seconds) to a JSON error object when the server said when
// to try again.
void addRetryAfter(Json& errorObject, const Error& err);

// Text for people on the way, written only in a run without --json: a line
// of progress on standard output, a note on standard error.
void progress(App& app, std::string_view text);
void note(App& app, std::string_view text);

// The error of a run without a home folder (Env::unknownBecause).
[[nodiscard]] Failure noHome(const App& app);

// Parses one command's arguments into its positional ones. --help ends the
// command with the usage text; a mistake ends it with a usage failure. Once
// the flags are read, app.json is the command's own --json flag (false for a
// command without one).
[[nodiscard]] Step<Args> parseArgs(App& app, FlagSet& flags, const std::string& usage, const Args& args);

// Every command handler: the arguments after the command words -> Outcome.
Outcome cmdLogin(App& app, const Args& args);
Outcome cmdLogout(App& app, const Args& args);
Outcome cmdSend(App& app, const Args& args);
Outcome cmdMessages(App& app, const Args& args);
Outcome cmdStatus(App& app, const Args& args);
Outcome cmdWait(App& app, const Args& args);
Outcome cmdDevices(App& app, const Args& args);
Outcome cmdWhoami(App& app, const Args& args);
[[nodiscard]] std::string whoamiUsage();
// The API key for showing: at most its first and last four characters.
[[nodiscard]] std::string maskedKey(std::string_view key);

// mcp: the tools for AI agents over standard input and output.
Outcome cmdMcp(App& app, const Args& args);
[[nodiscard]] std::string mcpUsage();

Outcome cmdRelay(App& app, const Args& args);
Outcome cmdRelayPair(App& app, const Args& args);
Outcome cmdRelayUnpair(App& app, const Args& args);
Outcome cmdRelayInstall(App& app, const Args& args);
Outcome cmdRelayUninstall(App& app, const Args& args);
Outcome cmdRelayStatus(App& app, const Args& args);
Outcome cmdRelayRun(App& app, const Args& args);
Outcome cmdRelayDoctor(App& app, const Args& args);

// The relay commands' usage texts (written for --help and after usage errors).
[[nodiscard]] std::string relayPairUsage();
[[nodiscard]] std::string relayUnpairUsage();
[[nodiscard]] std::string relayInstallUsage();
[[nodiscard]] std::string relayUninstallUsage();
[[nodiscard]] std::string relayStatusUsage();
[[nodiscard]] std::string relayRunUsage();
[[nodiscard]] std::string relayDoctorUsage();

}  // namespace qp
