#include "config/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "config/build_settings.h"
#include "config/private_json.h"
#include "temp_dir.h"
#include "relay/relay_config.h"

namespace qp {
namespace {
namespace fs = std::filesystem;

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("QUILLPOST_CONFIG_DIR");
    unsetenv("QUILLPOST_HOME");
    unsetenv("QUILLPOST_SERVER");
    unsetenv("QUILLPOST_API_KEY");
  }
  Env env() {
    auto e = newEnv(dir_);
    EXPECT_TRUE(e);
    return *e;
  }
  testsupport::TempDir tmp_{"qp-settings"};
  std::string dir_ = tmp_.path();
};

TEST(NormalizeServer, Cases) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: an error with that text in err
    const char* err;
  } cases[] = {
      {"example.com:8443", "https://example.com:8443", nullptr},
      {"https://Example.com/api/v1/", "https://Example.com", nullptr},
      {"  ", kDefaultServer, nullptr},
      {"http://localhost:8080/x", "http://localhost:8080", nullptr},
      {"http://127.0.0.1", "http://127.0.0.1", nullptr},
      {"http://[::1]:9000", "http://[::1]:9000", nullptr},
      {"http://dev.localhost:3000", "http://dev.localhost:3000", nullptr},
      {"HTTP://localhost", "http://localhost", nullptr},
      {"localhost:8080", "https://localhost:8080", nullptr},
      {"http://example.com", nullptr, "use https for example.com; plain http is only allowed for a server on this Mac"},
      {"ftp://example.com", nullptr, "\"ftp://example.com\" must start with https://"},
      {"https://", nullptr, "\"https://\" is not a server address. Use something like "},
      // No host between "//" and the path: not a server address, whatever follows.
      {"http:///x", nullptr, "\"http:///x\" is not a server address. Use something like "},
      {"https:///localhost:8787", nullptr, "\"https:///localhost:8787\" is not a server address."},
      {"http://?x", nullptr, "\"http://?x\" is not a server address."},
      {"http://#x", nullptr, "\"http://#x\" is not a server address."},
      {"https://:8443", nullptr, "\"https://:8443\" is not a server address."},
  };
  for (const auto& c : cases) {
    auto r = normalizeServer(c.in);
    if (c.out) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().text();
      EXPECT_EQ(*r, c.out) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().text().rfind(c.err, 0), 0u) << r.error().text();
    }
  }
}

TEST(CurrentServer, MapsFormerEndpoints) {
  EXPECT_EQ(currentServer(std::string(kLegacyServer) + "/"), kDefaultServer);
  std::string upper = kFerrylinkServer;
  for (auto& c : upper) c = static_cast<char>(toupper(c));
  EXPECT_EQ(currentServer(upper), kDefaultServer);
  EXPECT_EQ(currentServer("https://Mine.example"), "https://Mine.example");
}

TEST_F(TempHome, PrivateFilesAreRepairedAndAtomic) {
  Env e = env();
  ASSERT_TRUE(saveCLIConfig(e, {"https://a.example", "k1"}));
  struct stat st{};
  ASSERT_EQ(stat(e.cliConfigPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(e.ConfigDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  chmod(e.cliConfigPath().c_str(), 0644);
  auto c = readCLIConfig(e);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->APIKey, "k1");
  ASSERT_EQ(stat(e.cliConfigPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const auto& entry : fs::directory_iterator(e.ConfigDir)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos);
  }
  auto missing = readPrivateJSON(e.relayConfigPath());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isKind(missing.error(), ErrorKind::notFound));
  std::ofstream(e.relayConfigPath()) << "{bad";
  auto bad = loadRelayConfig(e);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text().rfind(e.relayConfigPath() + " is not valid JSON: ", 0), 0u);
}

// Every server setting is brought into its range from both sides; numbers
// that are no exact 64-bit integer read as absent (0) and are never cast.
TEST(DeviceConfig, ClampsFromBothSides) {
  struct Case {
    const char* config;
    long long poll, interval, batch;
  } cases[] = {
      {R"({"pollSeconds":5,"sendIntervalMs":-3,"maxBatch":0})", 60, 0, 10},
      {R"({"pollSeconds":10,"sendIntervalMs":0,"maxBatch":1})", 10, 0, 1},
      {R"({"pollSeconds":86400,"sendIntervalMs":600000,"maxBatch":50})", 86400, 600000, 50},
      {R"({"pollSeconds":86401,"sendIntervalMs":600001,"maxBatch":51})", 86400, 600000, 10},
      {R"({"pollSeconds":9223372036854775807,"sendIntervalMs":9223372036854775807,"maxBatch":9223372036854775807})",
       86400, 600000, 10},
      {R"({"pollSeconds":-9223372036854775808,"sendIntervalMs":-9223372036854775808,"maxBatch":-9223372036854775808})",
       60, 0, 10},
      {R"({"pollSeconds":1e300,"sendIntervalMs":18446744073709551615,"maxBatch":1e400})", 60, 0, 10},
      {R"({"pollSeconds":30.5,"sendIntervalMs":250.0,"maxBatch":"5"})", 60, 250, 10},
  };
  for (const auto& c : cases) {
    auto j = parseJson(c.config);
    ASSERT_TRUE(j) << c.config;
    DeviceConfig d = deviceConfigFromJson(*j);
    d.clampToRange();
    EXPECT_EQ(d.PollSeconds, c.poll) << c.config;
    EXPECT_EQ(d.SendIntervalMs, c.interval) << c.config;
    EXPECT_EQ(d.MaxBatch, c.batch) << c.config;
  }
}

TEST_F(TempHome, RelayConfigIsClampedAndFormerServerRewritten) {
  Env e = env();
  fs::create_directories(e.ConfigDir);
  std::ofstream(e.relayConfigPath())
      << R"({"server":")" << kLegacyServer
      << R"(/","token":"t","config":{"pollSeconds":5,"maxBatch":51,"sendIntervalMs":-3},"extra":1})";
  auto r = loadRelayConfig(e);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Config.PollSeconds, 60);
  EXPECT_EQ(r->Config.MaxBatch, 10);
  EXPECT_EQ(r->Config.SendIntervalMs, 0);
  EXPECT_TRUE(r->Config.sendingOn());
  auto saved = readPrivateJSON(e.relayConfigPath());
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["server"], kDefaultServer);
}

TEST_F(TempHome, MigrationRunsOnceAndKeepsTheOldFolder) {
  Env e = env();
  fs::create_directories(e.legacyConfigDir());
  std::ofstream(e.legacyConfigDir() + "/config.json") << R"({"server":")" << kFerrylinkServer << R"(/","apiKey":"k"})";
  std::ofstream(e.legacyConfigDir() + "/relay.json") << R"({"server":"https://other.example","token":"t"})";
  auto moved = migrateLegacyConfig(e);
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(*moved, (std::vector<std::string>{"config.json", "relay.json"}));
  auto cfg = readCLIConfig(e);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Server, kDefaultServer);
  EXPECT_TRUE(fs::exists(e.legacyConfigDir() + "/config.json"));
  auto marker = readPrivateJSON(e.ConfigDir + "/.migrated-from-ferrylink");
  ASSERT_TRUE(marker);
  EXPECT_EQ((*marker)["files"].size(), 2u);
  fs::remove(e.cliConfigPath());
  auto again = migrateLegacyConfig(e);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_FALSE(fs::exists(e.cliConfigPath()));

  setenv("QUILLPOST_CONFIG_DIR", (dir_ + "/elsewhere").c_str(), 1);
  Env custom = env();
  EXPECT_FALSE(custom.defaultConfigDir);
  auto none = migrateLegacyConfig(custom);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  unsetenv("QUILLPOST_CONFIG_DIR");
}

TEST_F(TempHome, CliConfigPrecedence) {
  Env e = env();
  ASSERT_TRUE(saveCLIConfig(e, {"https://saved.example", "saved-key"}));
  auto c = loadCLIConfig(e, "");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Server, "https://saved.example");
  EXPECT_EQ(c->ServerSource, "config.json");
  EXPECT_EQ(c->APIKeySource, "config.json");
  setenv("QUILLPOST_SERVER", " envhost.example ", 1);
  setenv("QUILLPOST_API_KEY", " env-key ", 1);
  c = loadCLIConfig(e, "");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Server, "https://envhost.example");
  EXPECT_EQ(c->APIKey, "env-key");
  EXPECT_EQ(c->ServerSource, "QUILLPOST_SERVER");
  EXPECT_EQ(c->APIKeySource, "QUILLPOST_API_KEY");
  c = loadCLIConfig(e, "http://localhost:9");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Server, "http://localhost:9");
  EXPECT_EQ(c->ServerSource, "--server");
  ASSERT_TRUE(saveCLIConfig(e, {"", ""}));
  unsetenv("QUILLPOST_SERVER");
  unsetenv("QUILLPOST_API_KEY");
  c = loadCLIConfig(e, "");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ServerSource, "default");
  EXPECT_EQ(c->APIKeySource, "");
  setenv("QUILLPOST_SERVER", " envhost.example ", 1);
  setenv("QUILLPOST_API_KEY", " env-key ", 1);
  LoadedCLIConfig raw;
  auto bad = loadCLIConfig(e, "http://evil.example", &raw);
  ASSERT_FALSE(bad);
  EXPECT_EQ(raw.Server, "http://evil.example");
  EXPECT_EQ(bad.error().text(), "use https for evil.example; plain http is only allowed for a server on this Mac");
  unsetenv("QUILLPOST_SERVER");
  unsetenv("QUILLPOST_API_KEY");
}

// Where a bad address or the key came from is named, so that the user knows
// which setting to mend.
TEST_F(TempHome, CliConfigNamesItsSources) {
  Env e = env();
  ASSERT_TRUE(saveCLIConfig(e, {"", "saved-key"}));
  auto saved = loadCLIConfig(e, "");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->APIKeySource, "config.json");
  setenv("QUILLPOST_API_KEY", "env-key", 1);
  setenv("QUILLPOST_SERVER", "http:///x", 1);
  auto bad = loadCLIConfig(e, "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text().rfind("QUILLPOST_SERVER: \"http:///x\" is not a server address.", 0), 0u)
      << bad.error().text();
  auto flagWins = loadCLIConfig(e, "localhost:9");
  ASSERT_TRUE(flagWins) << flagWins.error().text();
  EXPECT_EQ(flagWins->APIKeySource, "QUILLPOST_API_KEY");
  auto badFlag = loadCLIConfig(e, "ftp://x");
  ASSERT_FALSE(badFlag);
  EXPECT_EQ(badFlag.error().text(), "\"ftp://x\" must start with https://");
  unsetenv("QUILLPOST_SERVER");
  unsetenv("QUILLPOST_API_KEY");
}

TEST(KeyFitsAHeader, RefusesWhiteSpaceAndControls) {
  for (std::string ok : {"qpk_abc123", "qpk_\xC3\xA9x"}) EXPECT_TRUE(keyFitsAHeader(ok)) << ok;
  // Line breaks, tab, NUL, DEL, a C1 control, a no-break space and the line separator.
  for (std::string bad :
       std::vector<std::string>{"qpk_a b", "qpk_a\nX-Evil: 1", "qpk_a\r", "a\tb", std::string("a\0b", 3), "a\x7f",
                                "a\u0085b", "a\u00A0b", "a\u2028b"}) {
    EXPECT_FALSE(keyFitsAHeader(bad)) << bad;
  }
}

}  // namespace
}  // namespace qp
