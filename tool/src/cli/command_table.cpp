#include "cli/command_table.h"

#include <algorithm>
#include <array>

#include "cli/dispatch.h"
#include "cli/text_usage.h"
#include "cli/usage.h"

namespace qp {
namespace {

Outcome cmdVersionCommand(App& app, const Args& args) { return cmdVersion(app, args); }

const std::array kRelayCommands{
    Command{.name = "pair",
            .operands = "<CODE>",
            .summary = "Pair this Mac with a code from the dashboard",
            .overview = "Pair this Mac with the code from Phones > Add phone",
            .section = Section::relay,
            .json = true,
            .usage = relayPairUsage,
            .run = cmdRelayPair,
            .suggestRank = 1},
    Command{.name = "doctor",
            .summary = "Check permissions and setup (read-only, never sends)",
            .overview = "Check permissions and setup; never sends anything",
            .section = Section::relay,
            .json = true,
            .usage = relayDoctorUsage,
            .run = cmdRelayDoctor,
            .suggestRank = 2},
    Command{.name = "status",
            .summary = "Pairing, last sync and today's counts (local, instant)",
            .overview = "Pairing, last sync and today's counts",
            .section = Section::relay,
            .json = true,
            .usage = relayStatusUsage,
            .run = cmdRelayStatus,
            .suggestRank = 3},
    Command{.name = "run",
            .summary = "Run the relay in the foreground",
            .overview = "Run the relay in this terminal (--dry-run to test)",
            .section = Section::relay,
            .usage = relayRunUsage,
            .run = cmdRelayRun,
            .longRunning = true,
            .suggestRank = 0},
    Command{.name = "install",
            .summary = "Start the relay at login, with logs in ~/Library/Logs/Quillpost",
            .overview = "Start the relay at login (LaunchAgent)",
            .section = Section::relay,
            .usage = relayInstallUsage,
            .run = cmdRelayInstall,
            .suggestRank = 5},
    Command{.name = "uninstall",
            .summary = "Stop starting it at login",
            .overview = "Stop it starting at login",
            .section = Section::relay,
            .usage = relayUninstallUsage,
            .run = cmdRelayUninstall,
            .suggestRank = 6},
    Command{.name = "unpair",
            .summary = "Remove this Mac from your account and forget the token",
            .overview = "Remove this Mac from your account",
            .section = Section::relay,
            .json = true,
            .usage = relayUnpairUsage,
            .run = cmdRelayUnpair,
            .suggestRank = 4},
};

const std::array kCommands{
    Command{.name = "login",
            .operands = "<API_KEY>",
            .summary = "Save the API key (or set QUILLPOST_API_KEY)",
            .usage = loginUsage,
            .run = cmdLogin,
            .suggestRank = 2},
    Command{.name = "logout",
            .summary = "Remove the saved API key",
            .usage = logoutUsage,
            .run = cmdLogout,
            .suggestRank = 4},
    Command{.name = "send",
            .summary = "Queue a text:  send --to +15551234567 --text \"Hello\"",
            .json = true,
            .usage = sendUsage,
            .run = cmdSend,
            .suggestRank = 0},
    Command{.name = "messages",
            .summary = "List recent texts",
            .json = true,
            .usage = messagesUsage,
            .run = cmdMessages,
            .suggestRank = 7},
    Command{.name = "status",
            .operands = "<msg_id>",
            .summary = "Show one text and whether it went out",
            .json = true,
            .usage = statusUsage,
            .run = cmdStatus,
            .suggestRank = 5},
    Command{.name = "wait",
            .summary = "Wait for a reply:  wait --contact +15551234567 --timeout 120",
            .json = true,
            .usage = waitUsage,
            .run = cmdWait,
            .suggestRank = 1},
    Command{.name = "devices",
            .summary = "List your phones and Macs",
            .json = true,
            .usage = devicesUsage,
            .run = cmdDevices,
            .suggestRank = 6},
    Command{.name = "whoami",
            .summary = "Show the server, key, account and default device in use",
            .json = true,
            .usage = whoamiUsage,
            .run = cmdWhoami,
            .suggestRank = 8},
    Command{.name = "mcp",
            .summary = "Serve these commands as tools to an AI agent (MCP over stdio)",
            .usage = mcpUsage,
            .run = cmdMcp,
            .longRunning = true,
            .suggestRank = 11},
    Command{.name = "relay",
            .section = Section::relay,
            .usage = relayUsage,
            .run = cmdRelay,
            .subcommands = relayCommands,
            .suggestRank = 3},
    Command{.name = "version",
            .summary = "Print the version",
            .section = Section::other,
            .json = true,
            .run = cmdVersionCommand,
            .beforeHome = true,
            .suggestRank = 9},
    Command{.name = "help",
            .operands = "<command>",
            .summary = "Help for one command",
            .section = Section::other,
            .suggestRank = 10},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

std::span<const Command> relayCommands() { return kRelayCommands; }

const Command* findCommand(std::span<const Command> table, std::string_view name) {
  for (const Command& c : table) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::vector<std::string> suggestionNames(std::span<const Command> table) {
  std::vector<const Command*> rows;
  for (const Command& c : table) rows.push_back(&c);
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Command* a, const Command* b) { return a->suggestRank < b->suggestRank; });
  std::vector<std::string> names;
  for (const Command* c : rows) names.emplace_back(c->name);
  return names;
}

}  // namespace qp
