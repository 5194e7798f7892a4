#include "util/pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace qp {
namespace {

TEST(Pipe, BothEndsCloseOnExecAndCarryBytes) {
  auto p = makePipe();
  ASSERT_TRUE(p) << p.error().text();
  for (int fd : {p->readEnd.get(), p->writeEnd.get()}) {
    int flags = fcntl(fd, F_GETFD);
    ASSERT_GE(flags, 0);
    EXPECT_NE(flags & FD_CLOEXEC, 0) << "fd " << fd << " would leak into children";
  }
  ASSERT_EQ(write(p->writeEnd.get(), "hi", 2), 2);
  p->writeEnd.reset();
  char buf[8] = {};
  EXPECT_EQ(read(p->readEnd.get(), buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "hi");
  EXPECT_EQ(read(p->readEnd.get(), buf, sizeof buf), 0);
}

}  // namespace
}  // namespace qp
