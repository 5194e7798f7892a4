#pragma once
// A simulated Mac, a stand-in server and the real quillpost binary, for the
// setup commands' scenarios. Each test gets its own folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "server_fixture.h"
#include "file_text.h"
#include "macsim_fixture.h"
#include "scenario_support.h"
#include "util/json.h"
#include "util/stop_token.h"
#include "util/strings.h"
#include "util/subprocess.h"
#include "util/timefmt.h"

namespace qp::setup_test {

namespace fs = std::filesystem;
using scenario::RunResult;

using testsupport::readText;
using testsupport::writeText;

inline Json parsed(const std::string& text) {
  auto j = parseJson(text);
  EXPECT_TRUE(j) << "not JSON: " << text;
  return j ? *j : Json();
}

// A strict, independent reading of a property list (Python's plistlib on
// expat); nullopt when Python is not there to ask.
inline std::optional<Json> readPlistWithPython(const fs::path& p, std::string* error) {
  ProcessSpec call;
  call.program = "python3";
  call.args = {"-c",
               "import json, plistlib, sys\n"
               "print(json.dumps(plistlib.load(open(sys.argv[1], 'rb'), fmt=plistlib.FMT_XML)))",
               p.string()};
  call.timeout = std::chrono::seconds(30);
  auto r = runProcess(qp::StopToken{}, call);
  if (!r || r->exitCode == 127 || (r->exitCode != 0 && r->err.find("No such file") != std::string::npos &&
                                   r->err.find("python") != std::string::npos)) {
    return std::nullopt;
  }
  if (!r->success()) {
    *error = r->err;
    return Json();
  }
  auto j = parseJson(r->out);
  if (!j) {
    *error = r->out;
    return Json();
  }
  return *j;
}

inline unsigned modeOf(const fs::path& p) {
  struct stat st {};
  if (stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class SetupWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sim = macsim::MacSim::create(fs::path(tmp_.path()) / "mac");
    ASSERT_TRUE(sim) << sim.error();
    sim_.emplace(std::move(*sim));
  }

  // Starts the stand-in server with an account on it.
  quillpost::testkit::DevServer& server() {
    if (!srv_) {
      quillpost::testkit::DevServerOptions opts;
      opts.dir = tmp_.path() + "/server";
      fs::create_directories(opts.dir);
      srv_ = std::make_unique<quillpost::testkit::DevServer>(opts);
      EXPECT_TRUE(srv_->ok()) << srv_->error();
      EXPECT_FALSE(srv_->createApiKey("Ada").empty());
    }
    return *srv_;
  }

  macsim::MacSim& sim() { return *sim_; }
  fs::path home() const { return sim_->home(); }
  fs::path configDir() const { return home() / "Library/Application Support/Quillpost"; }
  fs::path relayJson() const { return configDir() / "relay.json"; }
  fs::path statePath() const { return configDir() / "relay-state.json"; }
  fs::path agentPlist() const { return home() / "Library/LaunchAgents/app.quillpost.relay.plist"; }
  fs::path legacyPlist() const { return home() / "Library/LaunchAgents/app.ferrylink.relay.plist"; }
  fs::path launchdRecord() const { return sim_->root() / "macsim/launchd.json"; }

  // Runs quillpost on the simulated Mac, with the real home being the Mac's home.
  RunResult q(std::vector<std::string> args, std::map<std::string, std::string> env = {},
              std::string program = {}) {
    scenario::RunSpec call;
    call.args = std::move(args);
    for (const auto& [k, v] : sim_->environment()) call.env[k] = v;
    call.env["TERM_PROGRAM"] = "";
    for (const auto& [k, v] : env) call.env[k] = v;
    call.program = std::move(program);
    call.timeout = std::chrono::seconds(90);
    RunResult r = scenario::run(call);
    lastOutput_ += scenario::everything(r);
    return r;
  }

  // Pairs with a fresh code from the server; returns the relay.json written.
  Json pair() {
    std::string code = server().createPairingCode();
    RunResult r = q({"relay", "pair", code, "--server", server().url(), "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return parsed(readText(relayJson()));
  }

  // A copy of the binary at a path chosen by the test (the binary names
  // itself by its own path, so a link would not do).
  std::string binaryAt(const fs::path& where) {
    fs::create_directories(where.parent_path());
    fs::copy_file(QP_BINARY, where, fs::copy_options::overwrite_existing);
    fs::permissions(where, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return where.string();
  }

  void TearDown() override {
    // No run may ever show the device token.
    if (fs::exists(relayJson())) {
      std::string token = jsonString(parsed(readText(relayJson())), "token");
      if (!token.empty()) {
        EXPECT_EQ(lastOutput_.find(token), std::string::npos) << "the device token was shown";
      }
    }
    for (const auto& t : tokensSeen_) EXPECT_EQ(lastOutput_.find(t), std::string::npos) << "a device token was shown";
  }

  void rememberToken(const std::string& t) {
    if (!t.empty()) tokensSeen_.push_back(t);
  }

  scenario::TempDir tmp_;
  std::optional<macsim::MacSim> sim_;
  std::unique_ptr<quillpost::testkit::DevServer> srv_;
  std::string lastOutput_;
  std::vector<std::string> tokensSeen_;
};

}  // namespace qp::setup_test
