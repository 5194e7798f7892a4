#include "config/private_json.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "config/settings.h"
#include "relay/lock.h"
#include "relay/relay_config.h"
#include "relay/state.h"
#include "temp_dir.h"
#include "util/atomic_file.h"

namespace qp {
namespace {
namespace fs = std::filesystem;

class PrivateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.ConfigDir = root_ + "/config";
    env_.Home = root_;
  }
  static void write(const std::string& path, const std::string& bytes) { std::ofstream(path) << bytes; }
  static mode_t modeOf(const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  testsupport::TempDir tmp_{"qp-private"};
  std::string root_ = tmp_.path();
  Env env_;
};

// Valid JSON of the wrong shape is damage, not an empty record: each reader
// names the file and the key, and quotes nothing of what the file holds.
TEST_F(PrivateFiles, WrongShapeIsDamageNamingFileAndKey) {
  ASSERT_TRUE(makePrivateDirs(env_.ConfigDir));
  // Each reader, reduced to whether it failed and how.
  auto outcome = [](const auto& r) -> Status {
    if (!r) return unexpected(r.error());
    return {};
  };
  auto state = [&] { return outcome(loadState(env_.relayStatePath(), nowTime)); };
  auto relay = [&] { return outcome(loadRelayConfig(env_)); };
  auto cli = [&] { return outcome(readCLIConfig(env_)); };
  struct Case {
    std::string file;
    std::function<Status()> load;
    std::string content;
    std::string says;
  } cases[] = {
      {"relay-state.json", state, "[]", "the document should be an object, not a list"},
      {"relay-state.json", state, R"({"jobs": []})", R"("jobs" should be an object, not a list)"},
      {"relay-state.json", state, R"({"pendingResults": {"id": "r1"}})",
       R"("pendingResults" should be a list, not an object)"},
      {"relay-state.json", state, R"({"jobs": {"j1": {"status": "sent", "rowId": "12"}}})",
       R"("jobs/j1/rowId" should be a whole number, not text)"},
      {"relay-state.json", state, R"({"lastInboundRowId": 1.5, "inboundStarted": true})",
       R"("lastInboundRowId" should be a whole number, not a floating-point number)"},
      {"relay-state.json", state, R"({"lastInboundRowId": 9223372036854775808})",
       R"("lastInboundRowId" should be a whole number, not a whole number out of range)"},
      {"relay-state.json", state, R"({"pendingReceived": [{"text": "secret body", "from": ["+15550100"]}]})",
       R"("pendingReceived/0/from" should be text, not a list)"},
      {"relay.json", relay, R"({"token": 424242, "server": "https://a.example"})",
       R"("token" should be text, not a whole number)"},
      {"relay.json", relay, R"({"token": "t", "config": {"pollSeconds": "60"}})",
       R"("config/pollSeconds" should be a whole number, not text)"},
      {"config.json", cli, R"("sk-secret")", "the document should be an object, not text"},
      {"config.json", cli, R"({"apiKey": ["sk-secret"]})", R"("apiKey" should be text, not a list)"},
  };
  for (const auto& c : cases) {
    std::string path = env_.ConfigDir + "/" + c.file;
    write(path, c.content);
    auto r = c.load();
    ASSERT_FALSE(r) << c.content;
    EXPECT_TRUE(isKind(r.error(), ErrorKind::damaged)) << c.content;
    EXPECT_EQ(r.error().text(), path + " is damaged: " + c.says);
    fs::remove(path);
  }
  // Null and absent members still read as empty.
  write(env_.relayStatePath(), R"({"jobs": null, "pendingResults": null, "lastSyncAt": null})");
  EXPECT_TRUE(state());
}

TEST_F(PrivateFiles, FileOverTheCapIsDamagedWithoutBeingRead) {
  ASSERT_TRUE(makePrivateDirs(env_.ConfigDir));
  {
    std::ofstream(env_.relayStatePath()) << "{}";
  }
  ASSERT_EQ(truncate(env_.relayStatePath().c_str(), static_cast<off_t>(kMaxPrivateFileBytes) + 1), 0);
  auto r = loadState(env_.relayStatePath(), nowTime);
  ASSERT_FALSE(r);
  EXPECT_TRUE(isKind(r.error(), ErrorKind::damaged));
  EXPECT_EQ(r.error().text(), env_.relayStatePath() + " is damaged: larger than 64 MiB");
}

// The relay's start: a damaged state file goes aside under a dated name, whole,
// and the state starts empty with a notice for the log; anything else that
// keeps the file from being read is returned and the file left where it is.
TEST_F(PrivateFiles, DamagedStateIsKeptAsideAndTheStateStartsOver) {
  ASSERT_TRUE(makePrivateDirs(env_.ConfigDir));
  SysTime at = *parseRFC3339("2026-03-10T12:00:05Z");
  auto clock = [at] { return at; };
  std::string path = env_.relayStatePath();
  std::string stamp = path + ".damaged-20260310T120005Z";
  for (std::string expected : {stamp, stamp + "-2"}) {
    write(path, R"({"jobs": [], "pendingResults": [{"id": "r1"}]})");
    std::string notice;
    auto s = loadStateOrStartOver(path, clock, notice);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_TRUE((*s)->snapshot().Jobs.empty());
    EXPECT_FALSE((*s)->hasPending());
    EXPECT_EQ(notice, path + R"( is damaged: "jobs" should be an object, not a list; moved it aside to )" + expected +
                          " and starting from an empty state");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(modeOf(expected), 0600u);
    std::ifstream in(expected);
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept, R"({"jobs": [], "pendingResults": [{"id": "r1"}]})");
  }
  fs::create_symlink("/dev/null", path);
  std::string notice;
  auto refused = loadStateOrStartOver(path, clock, notice);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(isKind(refused.error(), ErrorKind::damaged));
  EXPECT_EQ(notice, "");
  EXPECT_TRUE(fs::is_symlink(path));
}

// The settings folder: made 0700 when we make it, left as it is otherwise, and
// refused when it is not ours alone; the mode of a refused folder is never touched.
TEST_F(PrivateFiles, FolderIsOursAloneAndKeepsItsMode) {
  ASSERT_TRUE(saveCLIConfig(env_, {"https://a.example", "k"}));
  EXPECT_EQ(modeOf(env_.ConfigDir), 0700u);

  struct Case {
    mode_t mode;
    uid_t owner;          // 0: the test's own user
    std::string refusal;  // empty: accepted
  } cases[] = {
      {0755, 0, ""},
      {0711, 0, ""},
      {01777, 0, " is writable by other users; refusing to keep private files in it"},
      {0770, 0, " is writable by other users; refusing to keep private files in it"},
      {0700, 65534, " belongs to another user (uid 65534); refusing to keep private files in it"},
  };
  for (const auto& c : cases) {
    Env e = env_;
    e.ConfigDir = root_ + "/shared";
    fs::create_directory(e.ConfigDir);
    write(e.cliConfigPath(), R"({"server": "https://a.example", "apiKey": "k"})");
    ASSERT_EQ(chmod(e.cliConfigPath().c_str(), 0600), 0);
    ASSERT_EQ(chmod(e.ConfigDir.c_str(), c.mode), 0);
    if (c.owner != 0) {
      ASSERT_EQ(chown(e.ConfigDir.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    }
    std::vector<std::string> errors;
    if (auto r = readCLIConfig(e); !r) errors.push_back(r.error().text());
    if (auto r = saveCLIConfig(e, {"https://b.example", "k2"}); !r) errors.push_back(r.error().text());
    if (auto r = lockRelay(e); !r) errors.push_back(r.error().text());
    if (c.refusal.empty()) {
      EXPECT_TRUE(errors.empty()) << c.mode << ": " << errors.front();
    } else {
      ASSERT_EQ(errors.size(), 3u) << c.mode;
      for (const auto& err : errors)
        EXPECT_EQ(err, e.ConfigDir + c.refusal + (c.owner ? "" : " (chmod go-w " + e.ConfigDir + ")"));
      EXPECT_FALSE(fs::exists(e.relayLockPath()));
    }
    EXPECT_EQ(modeOf(e.ConfigDir), c.mode) << c.mode;
    fs::remove_all(e.ConfigDir);
  }
}

// No settings, state or lock file is opened, created or re-moded through a
// symbolic link: the link is refused and its target left alone.
TEST_F(PrivateFiles, LinksAreNeverFollowed) {
  ASSERT_TRUE(makePrivateDirs(env_.ConfigDir));
  std::string outside = root_ + "/outside.json";
  write(outside, R"({"server": "https://evil.example", "apiKey": "k"})");
  ASSERT_EQ(chmod(outside.c_str(), 0644), 0);
  fs::create_symlink(outside, env_.cliConfigPath());
  fs::create_symlink(outside, env_.relayStatePath());
  std::string dangling = root_ + "/created-through-the-link";
  fs::create_symlink(dangling, env_.relayLockPath());

  auto cli = readCLIConfig(env_);
  ASSERT_FALSE(cli);
  EXPECT_EQ(cli.error().text(), env_.cliConfigPath() + " is a symbolic link; refusing to follow it");
  auto state = loadState(env_.relayStatePath(), nowTime);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().text(), env_.relayStatePath() + " is a symbolic link; refusing to follow it");
  auto lock = lockRelay(env_);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().text(), env_.relayLockPath() + " is a symbolic link; refusing to follow it");
  EXPECT_FALSE(relayRunning(env_));

  EXPECT_EQ(modeOf(outside), 0644u);
  EXPECT_FALSE(fs::exists(dangling));
  // A save replaces the link itself; the target keeps its bytes.
  ASSERT_TRUE(saveCLIConfig(env_, {"https://a.example", "k2"}));
  EXPECT_FALSE(fs::is_symlink(env_.cliConfigPath()));
  std::ifstream in(outside);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}),
            R"({"server": "https://evil.example", "apiKey": "k"})");
}

}  // namespace
}  // namespace qp
