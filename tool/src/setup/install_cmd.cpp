// relay install and relay uninstall: the LaunchAgent commands.
#include <fmt/format.h>

#include <filesystem>

#include "cli/command.h"
#include "config/brew_link.h"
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

// Whether the old Ferrylink LaunchAgent was there to remove.
Step<bool> removeLegacy(App& app) {
  auto legacy = removeLegacyAgent(app.env);
  if (!legacy) return stop(failed(wrap("could not remove the old Ferrylink LaunchAgent", legacy.error())));
  if (*legacy) progress(app, fmt::format("Removed the old Ferrylink LaunchAgent ({}).\n", kLegacyAgentLabel));
  return *legacy;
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

Outcome cmdRelayInstall(App& app, const Args& args) {
  auto flags = newFlags("relay install");
  std::string service = "sms";
  flags->stringFlag("service", &service);
  std::string usage = relayInstallUsage();
  auto parsed = parseArgs(app, *flags, usage, args);
  if (!parsed) return parsed.error();
  if (!parsed->empty()) return usageFailure("unexpected " + quote(parsed->front()), usage);
  Service chosen = fromText<Service>(toLower(service)).value_or(Service::unknown);
  if (!isChoosable(chosen)) {
    return usageFailure("--service is sms, imessage or auto");
  }
  auto cfg = loadRelayConfig(app.env);
  if (!cfg && !isKind(cfg.error(), ErrorKind::notFound)) return failed(cfg.error());
  if (!cfg || cfg->Token.empty()) {
    return failed(
        Failure{.error = makeError("pair this Mac first: quillpost relay pair <CODE>"), .exit = kExitNotSetUp});
  }
  auto exe = executablePath();
  if (!exe) return failed(wrap("cannot find this binary's path", exe.error()));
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
  if (auto legacy = removeLegacy(app); !legacy) return legacy.error();
  SignalStop signals;
  // A Homebrew install records opt/'s link: the versioned folder goes at the next upgrade.
  auto installed = installLaunchAgent(app.env, upgradeProofPath(*exe), chosen, signals.token());
  if (!installed) return failed(installed.error());
  std::string text = fmt::format("Installed {}\nLogs: {}\n", installed->plistPath, installed->logPath);
  text += (installed->loaded ? std::string("The relay is running and starts at every login.") : installed->note) + "\n";
  text +=
      fmt::format("Grant Full Disk Access to {} (System Settings > Privacy & Security > Full Disk Access).\n", *exe);
  return Report{.text = text};
}

Outcome cmdRelayUninstall(App& app, const Args& args) {
  auto flags = newFlags("relay uninstall");
  auto parsed = parseArgs(app, *flags, relayUninstallUsage(), args);
  if (!parsed) return parsed.error();
  auto legacyRemoved = removeLegacy(app);
  if (!legacyRemoved) return legacyRemoved.error();
  auto removed = uninstallLaunchAgent(app.env);
  if (!removed) return failed(removed.error());
  if (!removed->removed) return Report{.text = *legacyRemoved ? "" : "The relay LaunchAgent is not installed.\n"};
  std::string text = fmt::format("Removed {}\n", app.env.launchAgentPath());
  if (!removed->note.empty()) text += removed->note + "\n";
  return Report{.text = text};
}

}  // namespace qp
