#pragma once
// A test account on the stand-in server: its API key, a home folder for the
// tool, and a way to pair a relay Mac to it through the API.
#include <gtest/gtest.h>

#include <string>

#include "api/client.h"
#include "api/records.h"
#include "devserver_fixture.h"
#include "scenario_support.h"
#include "util/stop_token.h"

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
    Client c = newClient(server_.url(), "");
    PairRequest req;
    req.Code = server_.createPairingCode();
    req.Platform = "mac";
    req.Mode = "relay";
    req.Name = name;
    req.AppVersion = "1.0.0";
    Json body = toJson(req);
    PairResponse reply;
    auto st = c.doRequest(StopToken{}, "POST", "/device/pair", &body, reply);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().text());
    return reply.Device.ID;
  }

  quillpost::testkit::DevServer server_;
  scenario::TempDir home_;
  std::string key_;
};

}  // namespace qp
