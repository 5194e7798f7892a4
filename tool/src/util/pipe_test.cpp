#include "util/pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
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

TEST(Pipe, NonBlockingEndsNeverWaitAndAFailureIsAnError) {
  auto p = makePipe();
  ASSERT_TRUE(p) << p.error().text();
  ASSERT_TRUE(setNonBlocking(p->readEnd));
  char buf[8];
  EXPECT_EQ(read(p->readEnd.get(), buf, sizeof buf), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_NE(fcntl(p->readEnd.get(), F_GETFD) & FD_CLOEXEC, 0) << "the descriptor flags stay";

  Fd closed;
  Status refused = setNonBlocking(closed);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("fcntl: ")) << refused.error().text();
}

}  // namespace
}  // namespace qp
