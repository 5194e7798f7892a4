#include "setup/launch_agent.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace qp {
namespace {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old, had_ = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(LaunchAgentPlist, WholeDocumentWithServiceAndEnvironmentInOrder) {
  ScopedEnv chat("QUILLPOST_CHAT_DB", "/tmp/chat.db");
  ScopedEnv cfg("QUILLPOST_CONFIG_DIR", "");
  ScopedEnv home("QUILLPOST_HOME", "/Users/a&b");
  Env env;
  env.Home = "/Users/ada";
  std::string got = launchAgentPlist(env, "/Users/ada/bin/quillpost", Service::automatic);
  EXPECT_EQ(
      got,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>Label</key>\n"
      "\t<string>app.quillpost.relay</string>\n"
      "\t<key>ProgramArguments</key>\n"
      "\t<array>\n"
      "\t\t<string>/Users/ada/bin/quillpost</string>\n"
      "\t\t<string>relay</string>\n"
      "\t\t<string>run</string>\n"
      "\t\t<string>--service</string>\n"
      "\t\t<string>auto</string>\n"
      "\t</array>\n"
      "\t<key>EnvironmentVariables</key>\n"
      "\t<dict>\n"
      "\t\t<key>PATH</key>\n"
      "\t\t<string>/usr/bin:/bin:/usr/sbin:/sbin</string>\n"
      "\t\t<key>QUILLPOST_CHAT_DB</key>\n"
      "\t\t<string>/tmp/chat.db</string>\n"
      "\t\t<key>QUILLPOST_HOME</key>\n"
      "\t\t<string>/Users/a&amp;b</string>\n"
      "\t\t<key>QUILLPOST_LAUNCHD</key>\n"
      "\t\t<string>1</string>\n"
      "\t</dict>\n"
      "\t<key>RunAtLoad</key>\n"
      "\t<true/>\n"
      "\t<key>KeepAlive</key>\n"
      "\t<dict>\n"
      "\t\t<key>SuccessfulExit</key>\n"
      "\t\t<false/>\n"
      "\t</dict>\n"
      "\t<key>ThrottleInterval</key>\n"
      "\t<integer>10</integer>\n"
      "\t<key>StandardOutPath</key>\n"
      "\t<string>/Users/ada/Library/Logs/Quillpost/relay.log</string>\n"
      "\t<key>StandardErrorPath</key>\n"
      "\t<string>/Users/ada/Library/Logs/Quillpost/relay.log</string>\n"
      "</dict>\n"
      "</plist>\n");
}

TEST(LaunchAgentPlist, SmsWritesNoServiceArguments) {
  Env env;
  env.Home = "/h";
  std::string got = launchAgentPlist(env, "/b/q<\"'>", Service::sms);
  EXPECT_EQ(got.find("--service"), std::string::npos);
  EXPECT_NE(got.find("\t\t<string>/b/q&lt;&#34;&#39;&gt;</string>\n\t\t<string>relay</string>\n"), std::string::npos);
}

TEST(RestartAgentIfInstalled, FalseWithoutAPlistAndWithoutTheRealHome) {
  ScopedEnv root("QUILLPOST_SYSTEM_ROOT", "/nonexistent-root");
  Env env;
  env.Home = ::testing::TempDir() + "/no-agent-home";
  env.RealHome = true;
  EXPECT_FALSE(restartAgentIfInstalled(env));
  env.RealHome = false;
  EXPECT_FALSE(restartAgentIfInstalled(env));
}

}  // namespace
}  // namespace qp
