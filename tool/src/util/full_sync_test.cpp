/*
 * Checks syncToDisk() on a freshly written file and on a descriptor that is no longer open.
 */
#include "util/full_sync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "temp_dir.h"

namespace qp {
namespace {

TEST(FullSync, SyncsAFileAndGivesTheReasonItCannot) {
  testsupport::TempDir tmp("qp-sync");
  int fd = ::open((tmp.path() + "/saved").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "saved", 5), 5);
  EXPECT_EQ(syncToDisk(fd), 0);
  close(fd);
  // Nothing may be opened after close(), or the number could be reused.
  EXPECT_EQ(syncToDisk(fd), EBADF) << "a closed descriptor";
}

}  // namespace
}  // namespace qp
