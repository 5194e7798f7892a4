#include "setup/doctor.h"

#include <gtest/gtest.h>

#include <sstream>

#include "config/build_settings.h"

namespace qp {
namespace {

const StableCheck& byId(const std::vector<StableCheck>& all, CheckId id) {
  for (const auto& s : all) {
    if (s.ID == id) return s;
  }
  static StableCheck none;
  ADD_FAILURE() << "no stable check " << toText(id);
  return none;
}

TEST(DoctorStableChecks, ThirteenInOrderWithDefaultsForWhatWasNotChecked) {
  Doctor d(Env{});
  d.add("Pairing", CheckStatus::fail, "this Mac is not paired", "pair it");
  d.add("Server", CheckStatus::ok, "answers", "");
  d.add("Quarantine", CheckStatus::warn, "flagged", "xattr -d");
  auto all = d.stableChecks();
  std::vector<std::string> ids;
  for (const auto& s : all) ids.emplace_back(toText(s.ID));
  EXPECT_EQ(
      ids, (std::vector<std::string>{"macos", "messages", "sqlite3", "chatdb", "applescript", "automation",
                                     "forwarding", "pairing", "server", "version", "sending", "relay", "launchagent"}));
  EXPECT_EQ(toJson(byId(all, CheckId::macos)).dump(),
            R"({"id":"macos","status":"info","title":"macOS","detail":"not checked"})");
  EXPECT_EQ(
      toJson(byId(all, CheckId::forwarding)).dump(),
      R"({"id":"forwarding","status":"info","title":"Text Message Forwarding","detail":"can't tell: chat.db is not readable, so there is no way to see whether SMS reach this Mac","fix":"Fix the chat.db check first."})");
  EXPECT_EQ(byId(all, CheckId::version).Detail, "not checked: this Mac is not paired with a working token");
  EXPECT_EQ(byId(all, CheckId::sending).Detail, "not checked: this Mac is not paired with a working token");
}

TEST(DoctorStableChecks, NotCheckedReasonFollowsPairingThenServer) {
  Doctor unreachable(Env{});
  unreachable.add("Pairing", CheckStatus::ok, "paired");
  unreachable.add("Server", CheckStatus::fail, "down", "check");
  EXPECT_EQ(byId(unreachable.stableChecks(), CheckId::version).Detail, "not checked: the server is not reachable");

  Doctor unasked(Env{});
  unasked.add("Pairing", CheckStatus::ok, "paired");
  unasked.add("Server", CheckStatus::ok, "up");
  EXPECT_EQ(byId(unasked.stableChecks(), CheckId::sending).Detail, "not checked: the server could not be asked");

  Doctor noPairingEntry(Env{});
  noPairingEntry.add("Server", CheckStatus::ok, "up");
  EXPECT_EQ(byId(noPairingEntry.stableChecks(), CheckId::version).Detail,
            "not checked: this Mac is not paired with a working token");
}

TEST(DoctorStableChecks, FoldingJoinsDetailsAndKeepsTheWorstStatusAndItsFix) {
  Doctor d(Env{});
  d.add("Pairing", CheckStatus::ok, "paired as \"Mac\"", "");
  d.add("Device token", CheckStatus::fail, "token refused", "Pair again");
  d.add("Old LaunchAgent", CheckStatus::warn, "old one", "Run install");
  d.add("LaunchAgent", CheckStatus::ok, "loaded", "");
  d.add("Server", CheckStatus::ok, "up", "");
  d.add("Wake channel", CheckStatus::warn, "bad wake", "");  // worse, but no fix of its own
  auto all = d.stableChecks();
  const auto& pairing = byId(all, CheckId::pairing);
  EXPECT_EQ(pairing.Status, CheckStatus::fail);
  EXPECT_EQ(pairing.Detail, "paired as \"Mac\"; token refused");
  EXPECT_EQ(pairing.Fix, "Pair again");
  const auto& agent = byId(all, CheckId::launchagent);
  EXPECT_EQ(agent.Status, CheckStatus::warn);
  EXPECT_EQ(agent.Detail, "old one; loaded");
  EXPECT_EQ(agent.Fix, "Run install");
  const auto& server = byId(all, CheckId::server);
  EXPECT_EQ(server.Status, CheckStatus::warn);
  EXPECT_EQ(server.Fix, "");
}

TEST(DoctorStableChecks, AnOkEntryLosesItsFixAndALowerStatusFillsAnEmptyFix) {
  Doctor d(Env{});
  d.add("Relay", CheckStatus::ok, "running", "should vanish");
  d.add("Server", CheckStatus::warn, "slow", "");
  d.add("Wake channel", CheckStatus::ok, "saved", "Pair again.");
  auto all = d.stableChecks();
  EXPECT_EQ(byId(all, CheckId::relay).Fix, "");
  EXPECT_EQ(byId(all, CheckId::server).Status, CheckStatus::warn);
  EXPECT_EQ(byId(all, CheckId::server).Fix, "Pair again.");
}

TEST(DoctorPrint, LinesAndSummary) {
  Doctor d(Env{});
  d.add("macOS", CheckStatus::ok, "macOS 14.5 (23F79)", "hidden for ok");
  d.add("Automation", CheckStatus::info, "not checked", "click OK");
  d.add("Quarantine", CheckStatus::warn, "/x still flagged", "Run: xattr");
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
  EXPECT_TRUE(text.starts_with(std::string("Quillpost relay doctor (quillpost ") + kVersion + ")\n\n")) << text;
}

TEST(DoctorPrint, SummaryCounts) {
  struct Case {
    std::vector<CheckStatus> statuses;
    std::string last;
    int code;
  };
  for (const Case& c : {
           Case{{CheckStatus::ok, CheckStatus::info}, "Everything checks out.", 0},
           Case{{CheckStatus::warn, CheckStatus::warn}, "Ready, with 2 warnings.", 0},
           Case{{CheckStatus::fail, CheckStatus::warn},
                "1 problem to fix. Fix them and run `quillpost relay doctor` again.",
                1},
           Case{{CheckStatus::fail, CheckStatus::fail, CheckStatus::fail},
                "3 problems to fix. Fix them and run `quillpost relay doctor` again.",
                1},
       }) {
    Doctor d(Env{});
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

// The report's words: the Mac app reads these ids and statuses.
TEST(DoctorVocabulary, EveryStatusAndStableIdHasItsTextBothWays) {
  const std::pair<CheckStatus, std::string_view> statuses[] = {
      {CheckStatus::info, "info"}, {CheckStatus::ok, "ok"}, {CheckStatus::warn, "warn"}, {CheckStatus::fail, "fail"}};
  for (const auto& [value, text] : statuses) {
    EXPECT_EQ(toText(value), text);
    EXPECT_EQ(fromText<CheckStatus>(text), value) << text;
  }
  const char* ids[] = {"macos",   "messages", "sqlite3", "chatdb",  "applescript", "automation", "forwarding",
                       "pairing", "server",   "version", "sending", "relay",       "launchagent"};
  ASSERT_EQ(std::size(ids), kStableCheckCount);
  for (size_t i = 0; i < kStableCheckCount; ++i) {
    auto id = static_cast<CheckId>(i);
    EXPECT_EQ(toText(id), ids[i]);
    EXPECT_EQ(fromText<CheckId>(ids[i]), id) << ids[i];
  }
  for (std::string_view other : {"", "OK", "error", "launchAgent", "chat.db"}) {
    EXPECT_EQ(fromText<CheckStatus>(other), std::nullopt) << other;
    EXPECT_EQ(fromText<CheckId>(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace qp
