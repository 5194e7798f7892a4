#include <gtest/gtest.h>

#include <fstream>

#include "mac/applescript_literal.h"
#include "mac/chatdb_test_support.h"
#include "mac/osa_error.h"
#include "mac/osa_sender.h"
#include "mac/send_script.h"

namespace qp {
namespace {

TEST(AppleScript, LiteralPieces) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"hi", R"("hi")"},
      {"", R"("")"},
      {"say \"x\" \\ y", R"("say \"x\" \\ y")"},
      {"a\nb", R"(("a" & linefeed & "b"))"},
      {"\n", R"(("" & linefeed))"},
      {"\n\r", R"(("" & linefeed & return))"},
      {"a\tb\r", R"(("a" & tab & "b" & return))"},
      {"x\x01", R"(("x" & (character id 1)))"},
      {std::string("a\0b", 3), R"("ab")"},
      {std::string("\0", 1), R"("")"},
      {"a\u2028b\uFEFF", R"(("a" & (character id 8232) & "b" & (character id 65279)))"},
      {"\x7f", R"(("" & (character id 127)))"},
      {"\u2029", R"(("" & (character id 8233)))"},
      {"✓ 👍 é", R"("✓ 👍 é")"},
      {"bad \xff\xfe!", "\"bad \xEF\xBF\xBD\xEF\xBF\xBD!\""},
      {"+1 (555) 555-0100", R"("+1 (555) 555-0100")"},
  };
  for (const auto& c : cases) EXPECT_EQ(asLiteral(c.in), c.want) << c.in;
}

TEST(AppleScript, SendScriptAndArgs) {
  std::string modern = sendScript(Service::sms, "+1 (555) 555-0100", "a\nb", false);
  EXPECT_EQ(modern,
            "tell application \"Messages\"\n"
            "\tset targetAccount to 1st account whose service type = SMS\n"
            "\tset targetParticipant to participant \"+1 (555) 555-0100\" of targetAccount\n"
            "\tsend (\"a\" & linefeed & \"b\") to targetParticipant\n"
            "end tell");
  EXPECT_EQ(sendScript(Service::imessage, "x@y.z", "", true),
            "tell application \"Messages\"\n"
            "\tset targetAccount to 1st service whose service type = iMessage\n"
            "\tset targetParticipant to buddy \"x@y.z\" of targetAccount\n"
            "\tsend \"\" to targetParticipant\n"
            "end tell");
  EXPECT_NE(sendScript(Service::unknown, "a", "b", false).find("service type = SMS"), std::string::npos)
      << "only iMessage picks iMessage";
  auto args = scriptArgs(modern);
  ASSERT_EQ(args.size(), 10u);
  for (size_t i = 0; i < args.size(); i += 2) EXPECT_EQ(args[i], "-e");
  EXPECT_EQ(args[1], "tell application \"Messages\"");
  EXPECT_EQ(args[9], "end tell");
}

struct OsaCase {
  std::string output;
  Service service;
  std::string code;
  std::int64_t number;
  std::string message;  // empty: the table's sentence, not checked here
};

TEST(AppleScript, ClassifiesRealRunnerOutputs) {
  auto fixture = [](const char* name) { return testing::readTestData(name); };
  OsaCase cases[] = {
      {fixture("osascript-error-1743-not-authorized-system-events.txt"), Service::sms, "AUTOMATION_DENIED", -1743, ""},
      {fixture("osascript-messages-error-1728-buddy.txt"), Service::imessage, "IMESSAGE_UNAVAILABLE", -1728, ""},
      {fixture("osascript-messages-error-1728-buddy.txt"), Service::sms, "SMS_UNAVAILABLE", -1728, ""},
      {fixture("osascript-error-1728-system-events-no-process.txt"), Service::sms, "SMS_UNAVAILABLE", -1728, ""},
      {fixture("osascript-error-1719-invalid-index-messages-window.txt"), Service::imessage, "IMESSAGE_UNAVAILABLE",
       -1719, ""},
      {fixture("osascript-error-1712-timeout.txt"), Service::sms, "MESSAGES_TIMEOUT", -1712,
       "Messages did not answer in time."},
      {fixture("osascript-error-600-not-running.txt"), Service::sms, "MESSAGES_NOT_RUNNING", -600, ""},
      {fixture("osascript-jxa-error-2700.txt"), Service::sms, "APPLESCRIPT_ERROR_-2700", -2700,
       "Error: Error: no thread with handle '+14xxxxxxxx1'"},
      {fixture("osascript-error-2741-syntax.txt"), Service::sms, "APPLESCRIPT_ERROR_0", 0,
       "228:236: syntax error: Expected end of line, etc. but found application constant or consideration. (-2741)"},
      {"52:101: execution error: Not authorized. (-1743)  \n\n", Service::sms, "AUTOMATION_DENIED", -1743, ""},
      {"execution error: boom (-609)", Service::sms, "MESSAGES_NOT_RUNNING", -609, ""},
      {"execution error: huge (-4294967296)", Service::sms, "APPLESCRIPT_ERROR_-4294967296", -4294967296LL, "huge"},
      {"", Service::sms, "APPLESCRIPT_ERROR_0", 0, "osascript failed without a message"},
      {"execution error: first line\nsecond (-1743)", Service::sms, "APPLESCRIPT_ERROR_0", 0,
       "execution error: first line\nsecond (-1743)"},
      {std::string(300, 'x'), Service::sms, "APPLESCRIPT_ERROR_0", 0, std::string(200, 'x')},
      {std::string(199, 'x') + "é", Service::sms, "APPLESCRIPT_ERROR_0", 0, std::string(199, 'x')},
  };
  for (const auto& c : cases) {
    Error e = classifyOsaError(c.service, c.output);
    EXPECT_EQ(e.kind, ErrorKind::send) << c.output;
    EXPECT_EQ(e.code, c.code) << c.output;
    EXPECT_EQ(e.number, c.number) << c.output;
    if (!c.message.empty()) {
      EXPECT_EQ(e.apiMessage, c.message) << c.output;
    }
    EXPECT_EQ(e.text(), e.code + ": " + e.apiMessage);
  }
  EXPECT_EQ(classifyOsaError(Service::sms, "execution error: x (-1743)").text(),
            "AUTOMATION_DENIED: macOS does not let quillpost control Messages. Allow it in System Settings > Privacy & "
            "Security > Automation, then retry.");
}

TEST(AppleScript, RunnerPathFromTheEnvironment) {
  setenv("QUILLPOST_OSASCRIPT", "", 1);
  unsetenv("QUILLPOST_SYSTEM_ROOT");
  EXPECT_EQ(newOsaSender(false).osascript, "/usr/bin/osascript");
  setenv("QUILLPOST_OSASCRIPT", "/opt/osa", 1);
  auto s = newOsaSender(true);
  EXPECT_EQ(s.osascript, "/opt/osa");
  EXPECT_TRUE(s.legacy);
  EXPECT_EQ(s.timeout, std::chrono::seconds(150));
  unsetenv("QUILLPOST_OSASCRIPT");
}

}  // namespace
}  // namespace qp

namespace qp {
namespace {

// A stand-in runner: a shell script with the given body.
std::string fakeRunner(const std::filesystem::path& dir, const std::string& name, const std::string& body) {
  auto p = dir / name;
  std::ofstream f(p);
  f << "#!/bin/sh\n" << body << "\n";
  f.close();
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  return p.string();
}

TEST(OsaSender, ExitStatusDeadlineAndErrorOutput) {
  testing::TempDir dir;
  OsaSender s;
  s.osascript = fakeRunner(dir.path, "ok", "echo ignored; exit 0");
  EXPECT_TRUE(s.send(StopToken{}, Service::sms, "+15555550100", "hi"));

  // The runner sees the script only as -e arguments.
  s.osascript = fakeRunner(dir.path, "args", "printf '%s|' \"$@\" > \"$(dirname \"$0\")/args.txt\"");
  ASSERT_TRUE(s.send(StopToken{}, Service::imessage, "a@b.c", "x\ny"));
  EXPECT_EQ(testing::readFile(dir.path / "args.txt"),
            "-e|tell application \"Messages\"|-e|\tset targetAccount to 1st account whose service type = iMessage|"
            "-e|\tset targetParticipant to participant \"a@b.c\" of targetAccount|"
            "-e|\tsend (\"x\" & linefeed & \"y\") to targetParticipant|-e|end tell|");

  s.osascript = fakeRunner(dir.path, "fail", "echo '1:2: execution error: nope (-1728)  ' >&2; exit 1");
  auto r = s.send(StopToken{}, Service::imessage, "x", "y");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "IMESSAGE_UNAVAILABLE");
  EXPECT_EQ(r.error().number, -1728);

  s.osascript = fakeRunner(dir.path, "slow", "sleep 10");
  s.timeout = std::chrono::milliseconds(300);
  r = s.send(StopToken{}, Service::sms, "x", "y");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "MESSAGES_TIMEOUT");
  EXPECT_EQ(r.error().number, 0);
  EXPECT_EQ(r.error().apiMessage,
            "Messages did not answer within 150 s. If macOS asked whether quillpost may control Messages, click OK.");

  // Killed from outside (a Ctrl-C that reached it): Messages may have the
  // text, so this is an uncertain hand-over, never a refusal.
  s.osascript = fakeRunner(dir.path, "killed", "kill -INT $$; sleep 5");
  s.timeout = std::chrono::seconds(10);
  r = s.send(StopToken{}, Service::sms, "x", "y");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "MESSAGES_INTERRUPTED");

  s.osascript = (dir.path / "missing").string();
  r = s.send(StopToken{}, Service::sms, "x", "y");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "APPLESCRIPT_ERROR_0: osascript failed without a message");
}

TEST(OsaSender, CompileCheckCarriesTheComplaint) {
  testing::TempDir root;
  std::filesystem::create_directories(root.path / "usr/bin");
  setenv("QUILLPOST_SYSTEM_ROOT", root.path.c_str(), 1);
  (void)fakeRunner(root.path / "usr/bin", "osacompile",
                   "for a; do last2=\"$last1\"; last1=\"$a\"; done\n"
                   "[ \"$last2\" = -o ] && [ \"$last1\" = /dev/null ] || exit 9\n"
                   "case \"$*\" in *'Quillpost doctor \\\"check\\\"'*) ;; *) exit 8;; esac\n"
                   "case \"$*\" in *'1st service'*) echo '0:5: syntax error: legacy (-2741)' >&2; exit 1;; esac\n"
                   "exit 0");
  EXPECT_TRUE(compileCheck(StopToken{}, false));
  auto r = compileCheck(StopToken{}, true);
  unsetenv("QUILLPOST_SYSTEM_ROOT");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "0:5: syntax error: legacy (-2741)\n exit status 1");
}

}  // namespace
}  // namespace qp
