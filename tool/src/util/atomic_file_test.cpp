#include "util/atomic_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "temp_dir.h"

namespace qp {
namespace {

namespace fs = std::filesystem;

TEST(AtomicFile, LeftoverTemporariesGoOnlyWhenOldEnoughAndOnlyTheirOwn) {
  testsupport::TempDir tmp("qp-atomic");
  fs::path dir = tmp.dir();
  std::string target = (dir / "relay-state.json").string();
  ASSERT_TRUE(writeFileAtomic(target, "{}\n"));
  auto touch = [&](const std::string& name, std::chrono::minutes age) {
    std::ofstream(dir / name) << "half";
    fs::last_write_time(dir / name, fs::file_time_type::clock::now() - age);
  };
  touch(".relay-state.json.tmp-1a2b", std::chrono::minutes(30));
  touch(".relay-state.json.tmp-3c4d", std::chrono::minutes(0));
  touch(".relay.json.tmp-5e6f", std::chrono::minutes(30));       // another file's save
  touch("relay-state.json.tmp-7a8b", std::chrono::minutes(30));  // not a temporary of ours

  EXPECT_EQ(removeLeftoverTemporaries(target, std::chrono::minutes(10)), 1);
  EXPECT_FALSE(fs::exists(dir / ".relay-state.json.tmp-1a2b"));
  EXPECT_TRUE(fs::exists(dir / ".relay-state.json.tmp-3c4d"));
  // The lock holder clears young ones too.
  EXPECT_EQ(removeLeftoverTemporaries(target, std::chrono::seconds(0)), 1);
  EXPECT_TRUE(fs::exists(dir / ".relay.json.tmp-5e6f"));
  EXPECT_TRUE(fs::exists(dir / "relay-state.json.tmp-7a8b"));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(removeLeftoverTemporaries((dir / "missing" / "x.json").string(), std::chrono::seconds(0)), 0);
}

}  // namespace
}  // namespace qp
