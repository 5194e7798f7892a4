// Pairing again over a damaged relay.json, and the default device after a
// forced pairing, on a simulated Mac against the stand-in server.

#include "setup_world.h"

namespace qp::setup_test {
namespace {

using Repair = SetupWorld;

constexpr const char* kDamaged = "{\"token\": 123, \"server\": \"https://a.example\"}";

std::vector<fs::path> keptAside(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (startsWith(e.path().filename().string(), "relay.json.damaged-")) out.push_back(e.path());
  }
  return out;
}

TEST_F(Repair, PairForceReplacesADamagedRelayJsonAndKeepsItAside) {
  server();
  fs::create_directories(configDir());
  writeText(relayJson(), kDamaged);
  fs::permissions(relayJson(), fs::perms::owner_read | fs::perms::owner_write);
  const std::string damaged =
      "error: " + relayJson().string() + " is damaged: \"token\" should be text, not a whole number\n";

  // The doctor's fix names the way that works.
  RunResult doctor = q({"relay", "doctor", "--json"});
  Json report = parsed(doctor.out);
  Json pairing;
  for (const auto& c : report["checks"]) {
    if (c["id"] == "pairing") pairing = c;
  }
  EXPECT_EQ(pairing["fix"],
            "Pair again: quillpost relay pair <CODE> --force (the damaged relay.json is kept beside it under a dated "
            "name)")
      << doctor.out;

  RunResult unpair = q({"relay", "unpair"});
  EXPECT_EQ(unpair.exitCode, 1);
  EXPECT_EQ(unpair.err, damaged +
                            "Remove this Mac in the dashboard (Phones), or pair it again with: quillpost relay pair "
                            "<CODE> --force (the damaged file is kept beside it)\n");

  std::string code = server().createPairingCode();
  RunResult refused = q({"relay", "pair", code, "--server", server().url()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err,
            damaged + "To pair again, run: quillpost relay pair <CODE> --force (the damaged file is kept beside it)\n");
  EXPECT_EQ(readText(relayJson()), kDamaged);

  RunResult forced = q({"relay", "pair", code, "--server", server().url(), "--force"});
  ASSERT_EQ(forced.exitCode, 0) << forced.err;
  auto aside = keptAside(configDir());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(readText(aside[0]), kDamaged);
  EXPECT_NE(forced.out.find("The damaged relay.json was kept as " + aside[0].string() + "\n"), std::string::npos)
      << forced.out;
  Json saved = parsed(readText(relayJson()));
  EXPECT_EQ(saved["server"], server().url());
  EXPECT_EQ(modeOf(relayJson()), 0600u);
}

TEST_F(Repair, PairForceSaysWhenTheOldDeviceIsStillTheDefault) {
  std::string key = server().createApiKey("Bea");
  Json first = pair();
  std::string oldId = first["device"]["id"], oldName = first["device"]["name"];
  const std::string line = "Your default device is still the old pairing \"" + oldName + "\" (" + oldId +
                           "); make this Mac the default in the dashboard (Phones), or send with --device.\n";

  RunResult r = q({"relay", "pair", server().createPairingCode(), "--server", server().url(), "--force"},
                  {{"QUILLPOST_API_KEY", key}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(key), std::string::npos);

  // Once the old device is gone, the new pairing is the default: nothing to say.
  server().removeDevice(oldId);
  Json second = parsed(readText(relayJson()));
  server().removeDevice(second["device"]["id"]);
  r = q({"relay", "pair", server().createPairingCode(), "--server", server().url(), "--force"},
        {{"QUILLPOST_API_KEY", key}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("Your default device"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qp::setup_test
