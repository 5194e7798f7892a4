// relay install and relay uninstall: the LaunchAgent commands.
#include <fmt/format.h>

#include <filesystem>

#include "cli/commands.h"
#include "cli/exit_code.h"
#include "cli/flags.h"
#include "cli/output.h"
#include "config/self_path.h"
#include "config/settings.h"
#include "relay/relay_config.h"
#include "setup/launch_agent.h"
#include "util/signals.h"
#include "util/strings.h"

namespace qp {
namespace {

// Places the system or the user clears now and then; a LaunchAgent pointing
// there stops working silently.
constexpr const char* kFragilePlaces[] = {"/Downloads/", "/private/var/folders/", "/AppTranslocation/", "/tmp/"};

// Home folders that macOS keeps from every program without a grant.
constexpr const char* kProtectedFolders[] = {"Documents", "Desktop"};

// Returns the exit code to stop with, or nullopt to go on.
std::optional<int> removeLegacy(App& app, bool& removed) {
  auto legacy = removeLegacyAgent(app.env);
  if (!legacy) return fail(app, wrap("could not remove the old Ferrylink LaunchAgent", legacy.error()));
  removed = *legacy;
  if (removed) app.out << fmt::format("Removed the old Ferrylink LaunchAgent ({}).\n", kLegacyAgentLabel);
  return std::nullopt;
}

}  // namespace

std::string relayUninstallUsage() {
  return "Usage: quillpost relay uninstall\n"
         "\n"
         "Stops the relay LaunchAgent and removes it. The pairing stays; run\n"
         "`quillpost relay unpair` to remove this Mac from your account too.\n";
}

std::string relayInstallUsage() {
  return "Usage: quillpost relay install [--service sms|imessage|auto]\n"
         "\n"
         "Installs a LaunchAgent (app.quillpost.relay) that runs `quillpost relay run`\n"
         "at login and restarts it if it crashes. Logs: ~/Library/Logs/Quillpost/relay.log\n"
         "\n"
         "The LaunchAgent runs this binary from where it is now, so move it to its\n"
         "final place (for example /usr/local/bin) first. Grant that binary Full Disk\n"
         "Access; the first text sent asks to let it control Messages: click OK.\n";
}

int cmdRelayInstall(App& app, const Args& args) {
  auto flags = newFlags("relay install");
  std::string service = "sms";
  flags->stringFlag("service", &service);
  std::string usage = relayInstallUsage();
  auto parsed = parse(app, *flags, usage, args);
  if (!parsed.ok) return parsed.code;
  if (!parsed.positional.empty()) {
    app.err << fmt::format("error: unexpected {}\n\n{}", quote(parsed.positional.front()), usage);
    return kExitUsage;
  }
  Service chosen = fromText<Service>(toLower(service)).value_or(Service::unknown);
  if (!isChoosable(chosen)) {
    app.err << "error: --service is sms, imessage or auto\n";
    return kExitUsage;
  }
  auto cfg = loadRelayConfig(app.env);
  if (!cfg && !isKind(cfg.error(), ErrorKind::notFound)) return fail(app, cfg.error());
  if (!cfg || cfg->Token.empty()) {
    app.err << "error: pair this Mac first: quillpost relay pair <CODE>\n";
    return kExitNotSetUp;
  }
  auto exe = executablePath();
  if (!exe) return fail(app, wrap("cannot find this binary's path", exe.error()));
  if (app.env.RealHome) {
    std::string folder = std::filesystem::path(*exe).parent_path().string();
    for (const char* place : kFragilePlaces) {
      if (exe->find(place) == std::string::npos) continue;
      app.err << fmt::format(
          "warning: quillpost is in {}. Move it to /usr/local/bin or ~/bin first, or the LaunchAgent breaks when that "
          "folder is cleaned.\n",
          folder);
      break;
    }
    // Folders macOS guards per program: launchd cannot even start a binary
    // kept there until the binary has a grant.
    std::error_code ec;
    std::filesystem::path home = std::filesystem::weakly_canonical(app.env.Home, ec);
    for (const char* guarded : kProtectedFolders) {
      std::string prefix = (home / guarded).string() + "/";
      if (ec || !exe->starts_with(prefix)) continue;
      app.err << fmt::format(
          "warning: quillpost is in {}, which macOS protects: the LaunchAgent cannot read it there without a grant. "
          "Move it to /usr/local/bin or ~/bin first.\n",
          folder);
      break;
    }
  }
  bool legacyRemoved = false;
  if (auto stop = removeLegacy(app, legacyRemoved)) return *stop;
  SignalStop signals;
  auto installed = installLaunchAgent(app.env, *exe, chosen, signals.token());
  if (!installed) return fail(app, installed.error());
  app.out << fmt::format("Installed {}\nLogs: {}\n", installed->plistPath, installed->logPath);
  app.out << (installed->loaded ? std::string("The relay is running and starts at every login.") : installed->note)
          << "\n";
  app.out << fmt::format("Grant Full Disk Access to {} (System Settings > Privacy & Security > Full Disk Access).\n",
                         *exe);
  app.out.flush();
  return kExitOk;
}

int cmdRelayUninstall(App& app, const Args& args) {
  auto flags = newFlags("relay uninstall");
  auto parsed = parse(app, *flags, relayUninstallUsage(), args);
  if (!parsed.ok) return parsed.code;
  bool legacyRemoved = false;
  if (auto stop = removeLegacy(app, legacyRemoved)) return *stop;
  auto removed = uninstallLaunchAgent(app.env);
  if (!removed) return fail(app, removed.error());
  if (!removed->removed) {
    if (!legacyRemoved) app.out << "The relay LaunchAgent is not installed.\n";
    app.out.flush();
    return kExitOk;
  }
  app.out << fmt::format("Removed {}\n", app.env.launchAgentPath());
  if (!removed->note.empty()) app.out << removed->note << "\n";
  app.out.flush();
  return kExitOk;
}

}  // namespace qp
