// The text commands as a script runs them: `quillpost send` and `quillpost
// messages`, whole process, against curl making the same request to the same
// local server. curl is the floor of "one HTTP request from a fresh process";
// the ratio is what our start-up, settings, encoding and printing add. The
// commands run in turns (see bench_turns.h), medians of 41 runs each.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "bench_turns.h"
#include "server_fixture.h"
#include "spawn_child.h"
#include "util/json.h"

namespace {

using quillpost::testkit::DevServer;

constexpr const char* kCurl = "/usr/bin/curl";

// One server with an account for the whole program; its key and address go
// to quillpost through the environment, as a script would give them.
struct World {
  std::unique_ptr<DevServer> server;
  std::string key;
  std::string home;
  World() {
    server = std::make_unique<DevServer>();
    if (!server->ok()) {
      std::fprintf(stderr, "server: %s\n", server->error().c_str());
      std::exit(1);
    }
    key = server->createApiKey("Bench");
    home = server->dir() + "/home";
    ::setenv("QUILLPOST_HOME", home.c_str(), 1);
    ::setenv("QUILLPOST_SERVER", server->url().c_str(), 1);
    ::setenv("QUILLPOST_API_KEY", key.c_str(), 1);
    ::unsetenv("QUILLPOST_CONFIG_DIR");
    // The list has a realistic page to print: 20 texts.
    for (int i = 0; i < 20; ++i) {
      if (!qp::testsupport::runQuiet(QP_BINARY,
                                     {"send", "--to", "+15555550100", "--text", "hello " + std::to_string(i)})) {
        std::fprintf(stderr, "could not queue the first texts\n");
        std::exit(1);
      }
    }
  }
};

World& world() {
  static World w;
  return w;
}

std::vector<std::string> curlArgs(const std::string& method, const std::string& path, const std::string& body = {}) {
  World& w = world();
  std::vector<std::string> args{"-sS", "-f",
                                "-o",  "/dev/null",
                                "-X",  method,
                                "-H",  "Authorization: Bearer " + w.key,
                                "-H",  "Accept: application/json"};
  if (!body.empty()) {
    args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
  }
  args.push_back(w.server->url() + "/api/v1" + path);
  return args;
}

bool runs(const std::string& program, const std::vector<std::string>& args) {
  return qp::testsupport::runQuiet(program, args);
}

// Each command against its floor, in turns: 41 rounds of every command of
// the group, each benchmark reporting the median of its own runs.
const std::map<std::string, std::vector<double>>& sendRuns() {
  world();
  std::string body = qp::dumpCompact(qp::Json{{"to", qp::Json::array({"+15555550101"})}, {"text", "bench text"}});
  auto curl = curlArgs("POST", "/messages", body);
  return qpbench::inTurns("send", {{"curl", [curl] { return runs(kCurl, curl); }},
                                   {"quillpost", [] {
                                      return runs(QP_BINARY, {"send", "--to", "+15555550101", "--text", "bench text"});
                                    }}});
}

const std::map<std::string, std::vector<double>>& messagesRuns() {
  world();
  auto curl = curlArgs("GET", "/messages?limit=20");
  return qpbench::inTurns("messages", {{"curl", [curl] { return runs(kCurl, curl); }},
                                       {"human", [] { return runs(QP_BINARY, {"messages"}); }},
                                       {"json", [] {
                                          return runs(QP_BINARY, {"messages", "--json"});
                                        }}});
}

void BM_CurlSend(benchmark::State& state) {
  state.SetLabel("floor");
  qpbench::reportMedian(state, sendRuns(), "curl");
}
BENCHMARK(BM_CurlSend)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_QuillpostSend(benchmark::State& state) { qpbench::reportMedian(state, sendRuns(), "quillpost"); }
BENCHMARK(BM_QuillpostSend)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_CurlMessages(benchmark::State& state) {
  state.SetLabel("floor");
  qpbench::reportMedian(state, messagesRuns(), "curl");
}
BENCHMARK(BM_CurlMessages)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_QuillpostMessages(benchmark::State& state) { qpbench::reportMedian(state, messagesRuns(), "human"); }
BENCHMARK(BM_QuillpostMessages)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_QuillpostMessagesJson(benchmark::State& state) { qpbench::reportMedian(state, messagesRuns(), "json"); }
BENCHMARK(BM_QuillpostMessagesJson)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
