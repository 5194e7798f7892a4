/*
 * Compares hostName() with the node name from uname(), a second source for the same value, and
 * requires it to be non-empty.
 */
#include "util/host_name.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

namespace qp {
namespace {

TEST(HostName, MatchesTheKernelsNodeName) {
  struct utsname u {};
  ASSERT_EQ(uname(&u), 0);
  auto name = hostName();
  ASSERT_TRUE(name) << name.error().text();
  EXPECT_EQ(*name, u.nodename);
  EXPECT_FALSE(name->empty());
}

}  // namespace
}  // namespace qp
