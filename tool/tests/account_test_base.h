#pragma once
// A test account on the stand-in server: its API key, a home folder for the
// tool, and a way to pair a relay Mac to it through the API.
#include <gtest/gtest.h>

#include <string>

#include "server_fixture.h"
#include "scenario_support.h"
#include "world_base.h"

namespace qp {

class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    key_ = server_.createApiKey("Ada");
    ASSERT_FALSE(key_.empty());
  }

  // A relay Mac on the account, paired through the API; returns its id.
  std::string pairDevice(const std::string& name) {
    auto paired = scenario::pairRelayDevice(server_, name);
    EXPECT_TRUE(paired) << (paired ? "" : paired.error());
    return paired ? paired->Device.ID : std::string();
  }

  quillpost::testkit::DevServer server_;
  scenario::TempDir home_;
  std::string key_;
};

}  // namespace qp
