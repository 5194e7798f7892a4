#include "util/full_sync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qp {
namespace {

TEST(FullSync, SyncsAFileAndGivesTheReasonItCannot) {
  std::string path = (std::filesystem::temp_directory_path() / "qp-sync-XXXXXX").string();
  int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "saved", 5), 5);
  EXPECT_EQ(syncToDisk(fd), 0);
  close(fd);
  unlink(path.c_str());
  EXPECT_EQ(syncToDisk(fd), EBADF) << "a closed descriptor";
}

}  // namespace
}  // namespace qp
