#include "setup/doctor.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qp {
namespace {

const stableCheck& byId(const std::vector<stableCheck>& all, const std::string& id) {
  for (const auto& s : all) {
    if (s.ID == id) return s;
  }
  static stableCheck none;
  ADD_FAILURE() << "no stable check " << id;
  return none;
}

TEST(DoctorStableChecks, ThirteenInOrderWithDefaultsForWhatWasNotChecked) {
  doctor d(Env{});
  d.add("Pairing", "fail", "this Mac is not paired", "pair it");
  d.add("Server", "ok", "answers", "");
  d.add("Quarantine", "warn", "flagged", "xattr -d");
  auto all = d.stableChecks();
  std::vector<std::string> ids;
  for (const auto& s : all) ids.push_back(s.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"macos", "messages", "sqlite3", "chatdb", "applescript", "automation",
                                           "forwarding", "pairing", "server", "version", "sending", "relay",
                                           "launchagent"}));
  EXPECT_EQ(toJson(byId(all, "macos")).dump(),
            R"({"id":"macos","status":"info","title":"macOS","detail":"not checked"})");
  EXPECT_EQ(toJson(byId(all, "forwarding")).dump(),
            R"({"id":"forwarding","status":"info","title":"Text Message Forwarding","detail":"can't tell: chat.db is not readable, so there is no way to see whether SMS reach this Mac","fix":"Fix the chat.db check first."})");
  EXPECT_EQ(byId(all, "version").Detail, "not checked: this Mac is not paired with a working token");
  EXPECT_EQ(byId(all, "sending").Detail, "not checked: this Mac is not paired with a working token");
}

TEST(DoctorStableChecks, NotCheckedReasonFollowsPairingThenServer) {
  doctor unreachable(Env{});
  unreachable.add("Pairing", "ok", "paired");
  unreachable.add("Server", "fail", "down", "check");
  EXPECT_EQ(byId(unreachable.stableChecks(), "version").Detail, "not checked: the server is not reachable");

  doctor unasked(Env{});
  unasked.add("Pairing", "ok", "paired");
  unasked.add("Server", "ok", "up");
  EXPECT_EQ(byId(unasked.stableChecks(), "sending").Detail, "not checked: the server could not be asked");

  doctor noPairingEntry(Env{});
  noPairingEntry.add("Server", "ok", "up");
  EXPECT_EQ(byId(noPairingEntry.stableChecks(), "version").Detail,
            "not checked: this Mac is not paired with a working token");
}

TEST(DoctorStableChecks, FoldingJoinsDetailsAndKeepsTheWorstStatusAndItsFix) {
  doctor d(Env{});
  d.add("Pairing", "ok", "paired as \"Mac\"", "");
  d.add("Device token", "fail", "token refused", "Pair again");
  d.add("Old LaunchAgent", "warn", "old one", "Run install");
  d.add("LaunchAgent", "ok", "loaded", "");
  d.add("Server", "ok", "up", "");
  d.add("Wake channel", "warn", "bad wake", "");  // worse, but no fix of its own
  auto all = d.stableChecks();
  const auto& pairing = byId(all, "pairing");
  EXPECT_EQ(pairing.Status, "fail");
  EXPECT_EQ(pairing.Detail, "paired as \"Mac\"; token refused");
  EXPECT_EQ(pairing.Fix, "Pair again");
  const auto& agent = byId(all, "launchagent");
  EXPECT_EQ(agent.Status, "warn");
  EXPECT_EQ(agent.Detail, "old one; loaded");
  EXPECT_EQ(agent.Fix, "Run install");
  const auto& server = byId(all, "server");
  EXPECT_EQ(server.Status, "warn");
  EXPECT_EQ(server.Fix, "");
}

TEST(DoctorStableChecks, AnOkEntryLosesItsFixAndALowerStatusFillsAnEmptyFix) {
  doctor d(Env{});
  d.add("Relay", "ok", "running", "should vanish");
  d.add("Server", "warn", "slow", "");
  d.add("Wake channel", "ok", "saved", "Pair again.");
  auto all = d.stableChecks();
  EXPECT_EQ(byId(all, "relay").Fix, "");
  EXPECT_EQ(byId(all, "server").Status, "warn");
  EXPECT_EQ(byId(all, "server").Fix, "Pair again.");
}

TEST(DoctorPrint, LinesAndSummary) {
  doctor d(Env{});
  d.add("macOS", "ok", "macOS 14.5 (23F79)", "hidden for ok");
  d.add("Automation", "info", "not checked", "click OK");
  d.add("Quarantine", "warn", "/x still flagged", "Run: xattr");
  std::ostringstream out;
  EXPECT_EQ(d.print(out), 0);
  std::string text = out.str();
  EXPECT_NE(text.find("\n  ok    macOS                    macOS 14.5 (23F79)\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden for ok"), std::string::npos);
  EXPECT_NE(text.find("\n  info  Automation               not checked\n"
                      "                                 Fix: click OK\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("\n\nReady, with 1 warning.\n")) << text;
  EXPECT_TRUE(text.starts_with("Quillpost relay doctor (quillpost 1.0.0)\n\n")) << text;
}

TEST(DoctorPrint, SummaryCounts) {
  struct Case {
    std::vector<std::string> statuses;
    std::string last;
    int code;
  };
  for (const Case& c : {
           Case{{"ok", "info"}, "Everything checks out.", 0},
           Case{{"warn", "warn"}, "Ready, with 2 warnings.", 0},
           Case{{"fail", "warn"}, "1 problem to fix. Fix them and run `quillpost relay doctor` again.", 1},
           Case{{"fail", "fail", "fail"}, "3 problems to fix. Fix them and run `quillpost relay doctor` again.", 1},
       }) {
    doctor d(Env{});
    for (const auto& s : c.statuses) d.add("Relay", s, "x");
    std::ostringstream out;
    EXPECT_EQ(d.print(out), c.code);
    EXPECT_TRUE(out.str().ends_with("\n" + c.last + "\n")) << out.str();
  }
}

TEST(FdaTargets, NamesTheAppInsideABundleElseTheTerminalAndThePath) {
  EXPECT_EQ(fdaTargetsFor("/Applications/Quillpost.app/Contents/Helpers/quillpost", "Apple_Terminal"),
            "System Settings > Privacy & Security > Full Disk Access: turn on Quillpost. Then check again.");
  EXPECT_EQ(fdaTargetsFor("/usr/local/bin/quillpost", ""),
            "System Settings > Privacy & Security > Full Disk Access: turn on your terminal app (when you run "
            "quillpost by hand) and add /usr/local/bin/quillpost (for the LaunchAgent; press + and Cmd-Shift-G to "
            "type the path). Then run doctor again.");
  EXPECT_NE(fdaTargetsFor("/usr/local/bin/quillpost", "iTerm.app").find("turn on iTerm (when"), std::string::npos);
  EXPECT_NE(fdaTargetsFor("/b/quillpost", "vscode").find("turn on Visual Studio Code (when"), std::string::npos);
  EXPECT_NE(fdaTargetsFor("/b/quillpost", "Hyper").find("turn on your terminal app (when"), std::string::npos);
}

}  // namespace
}  // namespace qp
