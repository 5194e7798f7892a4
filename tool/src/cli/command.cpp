#include "cli/command.h"

#include <fmt/format.h>

namespace qp {

std::unexpected<Failure> failed(Error err) { return failed(Failure{.error = std::move(err)}); }

std::unexpected<Failure> usageFailure(std::string message, std::string usage, std::string code) {
  return failed(Failure{.error = makeError(std::move(message)),
                        .exit = kExitUsage,
                        .style = Failure::Style::verbatim,
                        .usage = std::move(usage),
                        .code = std::move(code)});
}

std::string errorCode(const Error& err) {
  if (isKind(err, ErrorKind::cancelled)) return "interrupted";
  if (const Error* api = findKind(err, ErrorKind::api)) {
    if (!api->code.empty()) return api->code;
    switch (api->status) {
      case 401:
        return "unauthorized";
      case 403:
        return "forbidden";
      case 404:
        return "not_found";
      case 429:
        return "rate_limited";
      default:
        break;
    }
    if (api->status >= 500) return "server_error";
    return "http_" + std::to_string(api->status);
  }
  if (isKind(err, ErrorKind::net)) return "network";
  if (isKind(err, ErrorKind::relayRunning)) return "relay_running";
  if (isKind(err, ErrorKind::chatNoAccess)) return "no_access";
  return "internal";
}

void addRetryAfter(Json& errorObject, const Error& err) {
  if (const Error* api = findKind(err, ErrorKind::api); api != nullptr && api->retryAfterSeconds)
    errorObject["retryAfter"] = *api->retryAfterSeconds;
}

Failure withErrorCode(Failure f) {
  f.code = errorCode(f.error);
  if (isKind(f.error, ErrorKind::cancelled)) {
    f.message = "interrupted";
    f.exit = kExitInterrupted;
  } else if (const Error* api = findKind(f.error, ErrorKind::api)) {
    f.message = api->apiMessage;
  } else {
    f.message = f.error.text();
  }
  return f;
}

void progress(App& app, std::string_view text) {
  if (app.json) return;
  app.out << text;
  app.out.flush();
}

void note(App& app, std::string_view text) {
  if (app.json) return;
  app.err << text;
  app.err.flush();
}

Failure noHome(const App& app) {
  return Failure{.error = makeError(app.env.unknownBecause), .style = Failure::Style::verbatim};
}

Step<Args> parseArgs(App& app, FlagSet& flags, const std::string& usage, const Args& args) {
  Args positional;
  Args remaining = args;
  for (;;) {
    Args rest;
    std::string message;
    auto outcome = flags.parseFlags(remaining, rest, message);
    if (outcome == FlagSet::Outcome::help) {
      if (app.definedFlags) *app.definedFlags = flags.specs();
      return stop(Report{.text = usage});
    }
    if (outcome == FlagSet::Outcome::error) {
      Failure f{.error = makeError(message),
                .exit = kExitUsage,
                .style = Failure::Style::verbatim,
                .code = "usage",
                .message = message};
      if (std::string near = flags.suggestion(); !near.empty()) {
        // A likely typo: the one line of usage and where the rest is.
        f.error = makeError(fmt::format("{} (did you mean --{}?)", message, near));
        f.hint = fmt::format("{}\nRun 'quillpost help {}' for all flags.\n", usage.substr(0, usage.find('\n')),
                             flags.name());
      } else {
        f.usage = usage;
      }
      return stop(failed(std::move(f)));
    }
    if (rest.empty()) {
      if (!app.env.unknownBecause.empty()) return stop(failed(noHome(app)));
      app.json = flags.boolValue("json").value_or(false);
      return positional;
    }
    positional.push_back(rest.front());
    remaining.assign(rest.begin() + 1, rest.end());
  }
}

}  // namespace qp
