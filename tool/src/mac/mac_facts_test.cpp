#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "mac/battery.h"
#include "mac/chatdb_test_support.h"
#include "mac/computer_name.h"
#include "mac/macos_version.h"
#include "mac/network_kind.h"
#include "mac/terminal.h"

namespace qp {
namespace {

using testing::readTestData;

TEST(MacFacts, BatteryFromRealOutputs) {
  struct Case {
    std::string file;
    bool charging, found;
    double level;
  } cases[] = {
      {"pmset-batt-ac-attached-not-charging.txt", true, true, 0.80},
      {"pmset-batt-ac-attached-old-format.txt", true, true, 0.02},
      {"pmset-batt-battery-discharging.txt", false, true, 0.95},
      {"pmset-batt-battery-no-estimate.txt", false, true, 0.90},
      {"pmset-batt-charged.txt", true, true, 1.0},
      {"pmset-batt-charging-no-estimate.txt", true, true, 0.90},
      {"pmset-batt-charging.txt", true, true, 0.43},
      {"pmset-batt-desktop-no-battery.txt", false, false, 0},
  };
  for (const auto& c : cases) {
    auto b = parseBattery(readTestData(c.file));
    EXPECT_EQ(b.charging, c.charging) << c.file;
    EXPECT_EQ(b.found, c.found) << c.file;
    EXPECT_DOUBLE_EQ(b.level, c.level) << c.file;
  }
  auto noAC = parseBattery(" -InternalBattery-0\t80%; AC attached; not charging");
  EXPECT_FALSE(noAC.charging) << "AC attached counts only with the 'AC Power' line";
  auto acDischarging = parseBattery("Now drawing from 'AC Power'\n -InternalBattery-0\t50%; discharging; 1:00");
  EXPECT_FALSE(acDischarging.charging);
  EXPECT_DOUBLE_EQ(parseBattery("x 150%; charging;").level, 1.5);
  EXPECT_FALSE(parseBattery("85%; charging").found) << "no closing semicolon";
}

TEST(MacFacts, PortKindAndDefaultRoute) {
  std::string ports2020 = readTestData("networksetup-listallhardwareports-2020.txt");
  std::string ports12 = readTestData("networksetup-listallhardwareports-macos12-usb-ethernet-redacted.txt");
  EXPECT_EQ(portKind(ports2020, "en0"), "wifi");
  EXPECT_EQ(portKind(ports2020, "bridge0"), "ethernet");
  EXPECT_EQ(portKind(ports2020, "en1"), "ethernet");
  EXPECT_EQ(portKind(ports2020, "en3"), "other");  // Bluetooth PAN
  EXPECT_EQ(portKind(ports2020, "en5"), "other");
  EXPECT_EQ(portKind(ports2020, "utun3"), "vpn");
  EXPECT_EQ(portKind(ports2020, "ipsec0"), "vpn");
  EXPECT_EQ(portKind(ports2020, "en9"), "other");
  EXPECT_EQ(portKind(ports12, "en4"), "ethernet");
  EXPECT_EQ(portKind(ports12, "en8"), "other");
  EXPECT_EQ(portKind("", "en0"), "other");
  EXPECT_EQ(portKind("Hardware Port: Office LAN\nDevice: en7\n", "en7"), "ethernet");

  EXPECT_EQ(defaultRouteInterface(readTestData("route-get-default-en0.txt")), "en0");
  EXPECT_EQ(defaultRouteInterface(readTestData("route-get-default-vpn-ipsec0-partial.txt")), "ipsec0");
  EXPECT_EQ(defaultRouteInterface(readTestData("route-get-vpn-utun-no-gateway.txt")), "utun3");
  EXPECT_EQ(defaultRouteInterface(readTestData("route-get-vpn-utun-split-0-1.txt")), "utun3");
  EXPECT_EQ(defaultRouteInterface("route: writing to routing socket: not in table"), "");
}

TEST(MacFacts, Versions) {
  struct Case {
    std::string v;
    int major;
  } cases[] = {{"14.5", 14}, {"10.15.7", 10}, {"11", 11}, {"15", 15}, {"", 0}, {"x14.5", 0}, {"+13.1", 13},
               {"-1.0", -1}, {"99999999999.1", 0}, {" 14.5", 0}, {"10.13.6", 10}};
  for (const auto& c : cases) EXPECT_EQ(macOSMajor(c.v), c.major) << c.v;
  // Big Sur's other name, 10.16, gets the modern script words.
  struct Words {
    std::string v;
    bool old;
  } words[] = {{"10.15.7", true},  {"10.9", true},  {"10", true},    {"9.2", true}, {"10.16", false},
               {"10.16.1", false}, {"11.0", false}, {"14.5", false}, {"", false},   {"x", false}};
  for (const auto& w : words) EXPECT_EQ(oldScriptWords(w.v), w.old) << w.v;
  EXPECT_EQ(osString(MacOSVersion{"14.5", "23F79"}), "macOS 14.5 (23F79)");
  EXPECT_EQ(osString(MacOSVersion{"14.5", ""}), "macOS 14.5");
  EXPECT_EQ(osString(MacOSVersion{"", "23F79"}), "macOS");
  EXPECT_EQ(hostNameWithoutLocal("Frankies-MacBook-Pro.local"), "Frankies-MacBook-Pro");
  EXPECT_EQ(hostNameWithoutLocal(".local"), "");
  EXPECT_EQ(hostNameWithoutLocal("box.localdomain"), "box.localdomain");
}

// A root whose tools print the real outputs (or fail).
struct FakeMac {
  testing::TempDir root;
  FakeMac() { setenv("QUILLPOST_SYSTEM_ROOT", root.path.c_str(), 1); }
  ~FakeMac() { unsetenv("QUILLPOST_SYSTEM_ROOT"); }
  void tool(const std::string& macPath, const std::string& body) {
    auto p = root.path / macPath.substr(1);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p);
    f << "#!/bin/sh\n" << body << "\n";
    f.close();
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }
  // A tool that prints a data file when its arguments are exactly `args`.
  void printing(const std::string& macPath, const std::string& args, const std::string& file) {
    auto data = std::filesystem::path(QP_TEST_DATA_DIR) / file;
    tool(macPath, "[ \"$*\" = \"" + args + "\" ] || exit 64\ncat '" + data.string() + "'");
  }
};

TEST(MacFacts, ReadersRunTheSystemTools) {
  FakeMac mac;
  mac.tool("/usr/bin/sw_vers", "case \"$1\" in -productVersion) cat '" + std::string(QP_TEST_DATA_DIR) +
                                   "/sw_vers-productVersion-10.13.6.txt';; -buildVersion) echo 17G65;; esac");
  auto v = macOSVersion();
  EXPECT_EQ(v.product, "10.13.6");
  EXPECT_EQ(v.build, "17G65");
  EXPECT_EQ(osString(), "macOS 10.13.6 (17G65)");

  mac.printing("/usr/sbin/scutil", "--get ComputerName", "scutil-get-ComputerName.txt");
  EXPECT_EQ(computerName(), "Frankie's MacBook Pro");
  mac.tool("/usr/sbin/scutil", "exit 0");
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(computerName(), hostNameWithoutLocal(host)) << "empty name falls back to the host name";

  mac.printing("/sbin/route", "-n get default", "route-get-vpn-utun-no-gateway.txt");
  mac.printing("/usr/sbin/networksetup", "-listallhardwareports", "networksetup-listallhardwareports-2020.txt");
  EXPECT_EQ(networkKind(), "vpn");
  mac.printing("/sbin/route", "-n get default", "route-get-default-en0.txt");
  EXPECT_EQ(networkKind(), "wifi");
  mac.tool("/usr/sbin/networksetup", "exit 1");
  EXPECT_EQ(networkKind(), "other");
  mac.tool("/sbin/route", "echo 'route: writing to routing socket: not in table' >&2; exit 1");
  EXPECT_EQ(networkKind(), "offline");
}

TEST(MacFacts, MissingToolsGiveFallbacks) {
  FakeMac mac;
  EXPECT_EQ(macOSVersion().product, "");
  EXPECT_EQ(osString(), "macOS");
  EXPECT_EQ(networkKind(), "offline");
  EXPECT_FALSE(computerName().empty());
}

TEST(MacFacts, TerminalIsACharacterDevice) {
  testing::TempDir dir;
  int fd = ::open("/dev/null", O_RDONLY);
  EXPECT_TRUE(isTerminal(fd));
  ::close(fd);
  std::ofstream((dir.path / "f").string()) << "x";
  fd = ::open((dir.path / "f").c_str(), O_RDONLY);
  EXPECT_FALSE(isTerminal(fd));
  ::close(fd);
  EXPECT_FALSE(isTerminal(-1));
}

}  // namespace
}  // namespace qp
