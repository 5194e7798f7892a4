#include "cli/text_usage.h"

#include <fmt/format.h>

#include "config/build_settings.h"

namespace qp {
namespace {

// A flag row: two spaces, the flag padded to width, the description; further
// description lines indented to the description column.
std::string row(const std::string& left, std::initializer_list<const char*> lines, size_t width) {
  std::string s;
  bool first = true;
  for (const char* line : lines) {
    s += first ? fmt::format("  {:<{}}{}\n", left, width, line) : fmt::format("  {:<{}}{}\n", "", width, line);
    first = false;
  }
  return s;
}

}  // namespace

std::string sendUsage() {
  constexpr size_t w = 15;
  std::string s;
  s += "Usage: quillpost send --to <number> [--to <number>...] --text \"...\" [flags]\n\n";
  s += "Queues a text. It goes out from your default phone (or --device) within\n";
  s += "seconds while that phone is online.\n\n";
  s += "Flags:\n";
  s += row("--to NUMBER", {"Recipient, E.164 like +15551234567. Repeat it, or use commas,", "for several (up to 100)."}, w);
  s += row("--text TEXT", {"The message (up to 1600 characters). Use - to read it from", "standard input."}, w);
  s += row("--device ID", {"Send from this device (see quillpost devices)"}, w);
  s += row("--at TIME",
           {"Send later: ISO 8601 like 2026-10-28T09:00:00Z, or local", "\"2026-10-28 09:00\" (up to 30 days ahead)"}, w);
  s += "  --idempotency-key KEY\n";
  s += row("",
           {"Give the same KEY when you retry, so the text goes out once",
            "(default: QUILLPOST_IDEMPOTENCY_KEY, else a new key per run)"},
           w);
  s += row("--json", {"Print the server's JSON reply"}, w);
  s += row("--server URL", {"Quillpost server"}, w);
  s += "\nExamples:\n";
  s += "  quillpost send --to +15551234567 --text \"Your table is ready\"\n";
  s += "  echo \"Line one\n";
  s += "Line two\" | quillpost send --to +15551234567 --text -\n";
  return s;
}

std::string messagesUsage() {
  constexpr size_t w = 21;
  std::string s;
  s += "Usage: quillpost messages [flags]\n\n";
  s += "Lists recent texts, newest first.\n\n";
  s += "Flags:\n";
  s += row("--contact NUMBER", {"Only texts with this number"}, w);
  s += row("--direction DIR", {"inbound or outbound"}, w);
  s += row("--status STATUS", {"queued, dispatched, sent, delivered, failed, received ..."}, w);
  s += row("--device ID", {"Only texts on this device"}, w);
  s += row("--limit N", {"How many (1 to 100, default 20)"}, w);
  s += row("--json", {"Print the server's JSON reply"}, w);
  s += row("--server URL", {"Quillpost server"}, w);
  return s;
}

std::string statusUsage() {
  return "Usage: quillpost status <msg_id> [--json]\n\n"
         "Shows one text: queued, dispatched, sent, delivered or failed (with why).\n";
}

std::string waitUsage() {
  constexpr size_t w = 19;
  std::string s;
  s += "Usage: quillpost wait --contact <number> [--timeout 120] [flags]\n\n";
  s += "Waits for a reply from a number and prints it. Exits 0 with the reply, or 2\n";
  s += "when nothing came before the timeout.\n\n";
  s += "By default it returns replies that arrived after your last text to that\n";
  s += "number (if you texted them within the last hour), so a quick reply that came\n";
  s += "before you started waiting is not missed. Otherwise, and with --since now, it\n";
  s += "waits for texts that arrive from now on.\n\n";
  s += "Flags:\n";
  s += row("--contact NUMBER", {"Who you expect a reply from (required)"}, w);
  s += row("--timeout SECONDS", {"Give up after this long (default 120, max 3600)"}, w);
  s += row("--since TIME", {"Only replies after TIME (ISO 8601), or \"now\""}, w);
  s += row("--interval SECONDS", {"How often to check (default 3)"}, w);
  s += row("--json", {"Print {\"messages\":[...]} (oldest first)"}, w);
  s += row("--server URL", {"Quillpost server"}, w);
  s += "\nExample:\n";
  s += "  quillpost send --to +15551234567 --text \"Can you do 3pm? Reply YES or NO\"\n";
  s += "  quillpost wait --contact +15551234567 --timeout 300\n";
  return s;
}

std::string devicesUsage() {
  return "Usage: quillpost devices [--json]\n\n"
         "Lists the phones and Macs on your account. * marks the default device.\n";
}

std::string loginUsage() {
  std::string s;
  s += "Usage: quillpost login - [--server URL]    (paste the key; stays out of shell history)\n";
  s += "       quillpost login <API_KEY> [--server URL]\n\n";
  s += "Saves an API key for send, messages, status, wait and devices. Make the key\n";
  s += "in the dashboard under API keys. It is checked against the server first and\n";
  s += "saved to config.json, readable only by you (0600).\n\n";
  s += "QUILLPOST_API_KEY and QUILLPOST_SERVER, when set, win over the saved values.\n\n";
  s += "Flags:\n";
  s += fmt::format("  {:<14}Quillpost server (default {})\n", "--server URL", kDefaultServer);
  return s;
}

std::string logoutUsage() {
  return "Usage: quillpost logout\n\n"
         "Removes the saved API key from config.json. It does not revoke the key; do\n"
         "that in the dashboard under API keys.\n";
}

}  // namespace qp
