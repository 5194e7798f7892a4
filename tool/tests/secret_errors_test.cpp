// Damaged settings and state files: the error names the file, the line and
// column and the kind of fault, and never shows what the file holds (a device
// token, an API key, a message body) on standard error, in an event or in
// `relay status --json`.
#include <sys/stat.h>

#include "setup_world.h"

namespace qp::setup_test {
namespace {

class SecretErrors : public SetupWorld {};

TEST_F(SecretErrors, DamagedFilesNeverQuoteTheirContent) {
  pair();
  const std::string pairedRelay = readText(relayJson());
  // (relay run with a damaged state file keeps it aside and starts over; its
  // log line is checked by the relay's damaged-state scenario.)
  struct Case {
    fs::path file;
    std::string content;  // each cut short inside a secret, so a parser's "last read" would be that secret
    std::vector<std::string> command;
  } cases[] = {
      {relayJson(), R"({"server":"http://127.0.0.1:9","token":"dt_SECRET_device_token)", {"relay", "status", "--json"}},
      {relayJson(),
       R"({"server":"http://127.0.0.1:9","token":"dt_SECRET_device_token)",
       {"relay", "run", "--events", "json"}},
      {statePath(), R"({"jobs":{"j1":{"to":"+15555550100","text":"SECRET message body)", {"relay", "status"}},
      {configDir() / "config.json",
       R"({"server":"http://127.0.0.1:9",
  "apiKey":"qp_SECRET_api_key)",
       {"devices"}},
  };
  for (const auto& c : cases) {
    writeText(relayJson(), pairedRelay);
    fs::remove(statePath());
    fs::remove(configDir() / "config.json");
    writeText(c.file, c.content);
    chmod(c.file.c_str(), 0600);
    RunResult r = q(c.command);
    std::string all = r.out + r.err;
    std::string what = join(c.command, " ");
    EXPECT_EQ(r.exitCode, 1) << what << "\n" << all;
    EXPECT_EQ(all.find("SECRET"), std::string::npos) << what << "\n" << all;
    EXPECT_NE(all.find(c.file.string() + " is not valid JSON: line "), std::string::npos) << what << "\n" << all;
    EXPECT_NE(all.find("missing closing quote"), std::string::npos) << what << "\n" << all;
  }
}

}  // namespace
}  // namespace qp::setup_test
