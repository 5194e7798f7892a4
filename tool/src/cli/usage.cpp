#include "cli/usage.h"

#include <fmt/format.h>

#include "config/build_settings.h"

namespace qp {
namespace {

std::string row(const std::string& left, const std::string& right, size_t width) {
  return fmt::format("  {:<{}}{}\n", left, width, right);
}

}  // namespace

std::string generalUsage() {
  constexpr size_t w = 21;
  std::string s;
  s += "quillpost: send and read texts through your own phone, and run the Mac relay.\n\n";
  s += "Usage:\n  quillpost <command> [flags]\n\n";
  s += "Texts (need an API key from the dashboard, API keys page):\n";
  s += row("login <API_KEY>", "Save the API key (or set QUILLPOST_API_KEY)", w);
  s += row("logout", "Remove the saved API key", w);
  s += row("send", "Queue a text:  send --to +15551234567 --text \"Hello\"", w);
  s += row("messages", "List recent texts", w);
  s += row("status <msg_id>", "Show one text and whether it went out", w);
  s += row("wait", "Wait for a reply:  wait --contact +15551234567 --timeout 120", w);
  s += row("devices", "List your phones and Macs", w);
  s += row("whoami", "Show the server, key, account and default device in use", w);
  s += "\nMac relay (makes this Mac send and receive for an iPhone):\n";
  s += row("relay pair <CODE>", "Pair this Mac with the code from Phones > Add phone", w);
  s += row("relay doctor", "Check permissions and setup; never sends anything", w);
  s += row("relay status", "Pairing, last sync and today's counts", w);
  s += row("relay run", "Run the relay in this terminal (--dry-run to test)", w);
  s += row("relay install", "Start the relay at login (LaunchAgent)", w);
  s += row("relay uninstall", "Stop it starting at login", w);
  s += row("relay unpair", "Remove this Mac from your account", w);
  s += "\nOther:\n";
  s += row("version", "Print the version", w);
  s += row("help <command>", "Help for one command", w);
  s += "\nGlobal flags:\n";
  s += row("--home DIR", "Use DIR instead of your home folder (for tests)", w);
  s += row("--json", "Machine-readable output (where offered)", w);
  s += "\nEnvironment:\n";
  s += row("QUILLPOST_API_KEY", "API key; wins over the saved one", w);
  s += row("QUILLPOST_SERVER", std::string("Server; default ") + kDefaultServer, w);
  s += row("QUILLPOST_CONFIG_DIR", "Folder for config.json, relay.json and relay state", w);
  s += row("QUILLPOST_HOME", "Same as --home", w);
  s += "\nExit codes: 0 ok, 1 error, 2 wait timed out, 3 send not confirmed (may be queued), 64 usage, 78 not set up, "
       "130 interrupted.\n";
  return s;
}

std::string relayUsage() {
  constexpr size_t w = 16;
  std::string s;
  s += "Usage: quillpost relay <command> [flags]\n\n";
  s += "The Mac relay makes this Mac a Quillpost gateway for your iPhone: it sends\n";
  s += "queued texts through Messages (from the iPhone's own number, via Text Message\n";
  s += "Forwarding) and forwards texts that arrive.\n\n";
  s += "Commands:\n";
  s += row("pair <CODE>", "Pair this Mac with a code from the dashboard", w);
  s += row("doctor", "Check permissions and setup (read-only, never sends)", w);
  s += row("status", "Pairing, last sync and today's counts (local, instant)", w);
  s += row("run", "Run the relay in the foreground", w);
  s += row("install", "Start the relay at login, with logs in ~/Library/Logs/Quillpost", w);
  s += row("uninstall", "Stop starting it at login", w);
  s += row("unpair", "Remove this Mac from your account and forget the token", w);
  s += "\nSetup, once:\n";
  s += "  1. On the iPhone: Settings > Apps > Messages > Text Message Forwarding,\n";
  s += "     turn this Mac on. Sign in to Messages on the Mac with the same Apple Account.\n";
  s += "  2. quillpost relay pair <CODE>  (Phones > Add phone > iPhone + Mac relay)\n";
  s += "  3. quillpost relay doctor       and follow any fix it prints\n";
  s += "  4. quillpost relay install\n";
  return s;
}

}  // namespace qp
