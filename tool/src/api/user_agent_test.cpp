#include "api/user_agent.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/utsname.h>

#include "config/build_settings.h"

namespace qp {
namespace {

TEST(UserAgent, OSText) {
  struct Case {
    std::string_view sysname, release, want;
  } cases[] = {
      {"Linux", "6.1.0-18-amd64", "Linux 6.1.0"},
      {"Linux", "5.15.153.1-microsoft-standard-WSL2", "Linux 5.15.153.1"},
      {"FreeBSD", "14.0-RELEASE", "FreeBSD 14.0"},
      {"Linux", "6.", "Linux 6"},
      {"Linux", "rolling", "Linux"},
      {"Linux", "", "Linux"},
      {"Bad\r\nName", "1.0\r\nX-Injected: 1", "BadName 1.0"},
      {"", "1.0", "unknown 1.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(unameOS(c.sysname, c.release), c.want) << c.sysname << " " << c.release;
  EXPECT_EQ(macOS("14.5"), "macOS 14.5");
  EXPECT_EQ(macOS(""), "macOS");
  EXPECT_EQ(macOS("15.0\nX"), "macOS 15.0");
  EXPECT_EQ(userAgentText("Linux 6.1.0", "arm64"), std::string("quillpost/") + kVersion + " (Linux 6.1.0; arm64)");
}

// The simulated Mac is a Mac to the server; without it a Linux build names the
// system it runs on.
TEST(UserAgent, NamesTheSystemItRunsOn) {
  setenv("QUILLPOST_SYSTEM_ROOT", "/nonexistent-root", 1);
  std::string simulated = userAgent();
  unsetenv("QUILLPOST_SYSTEM_ROOT");
  std::string real = userAgent();
  EXPECT_TRUE(simulated.starts_with(std::string("quillpost/") + kVersion + " (macOS; ")) << simulated;
#if defined(__linux__)
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  EXPECT_TRUE(real.starts_with(std::string("quillpost/") + kVersion + " (" + unameOS(u.sysname, u.release) + "; "))
      << real;
  EXPECT_TRUE(real.find("(Linux ") != std::string::npos) << real;
#endif
}

}  // namespace
}  // namespace qp
