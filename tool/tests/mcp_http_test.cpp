// `quillpost mcp --http` end to end: the built binary on a loopback port,
// spoken to in raw HTTP/1.1 the way any client (or a hostile page) would,
// and the official conformance suite's server scenarios.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "account_test_base.h"
#include "scenario_support.h"
#include "util/json.h"
#include "util/strings.h"

namespace qp {
namespace {

using scenario::RunResult;
using scenario::RunSpec;

struct HttpReply {
  int status = 0;                              // 0: no answer
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body{};
};

// Opens a connection to the port, bounded at 10 s a read.
int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{.tv_sec = 10, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void sendAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string readToEnd(int fd) {
  std::string all;
  char buf[16384];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, static_cast<size_t>(n));
  return all;
}

HttpReply parseReply(const std::string& raw) {
  HttpReply r;
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos || raw.compare(0, 9, "HTTP/1.1 ") != 0) return r;
  r.status = std::stoi(raw.substr(9, 3));
  std::istringstream head(raw.substr(0, end));
  std::string line;
  std::getline(head, line);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    r.headers[toLower(line.substr(0, colon))] = value;
  }
  r.body = raw.substr(end + 4);
  return r;
}

struct Call {
  std::string method = "POST";
  std::string body{};
  std::map<std::string, std::string> headers{};  // added to, or replacing, the usual ones
  std::string path = "/mcp";
};

// One request on a connection of its own (Connection: close), read to its end.
HttpReply exchange(int port, const Call& call) {
  std::map<std::string, std::string> headers = {
      {"Host", "127.0.0.1:" + std::to_string(port)},
      {"Content-Type", "application/json"},
      {"Accept", "application/json, text/event-stream"},
      {"Connection", "close"},
  };
  for (const auto& [name, value] : call.headers) headers[name] = value;
  std::string raw = call.method + " " + call.path + " HTTP/1.1\r\n";
  for (const auto& [name, value] : headers) {
    if (!value.empty()) raw += name + ": " + value + "\r\n";
  }
  raw += "Content-Length: " + std::to_string(call.body.size()) + "\r\n\r\n" + call.body;
  int fd = connectTo(port);
  if (fd < 0) return {};
  sendAll(fd, raw);
  std::string reply = readToEnd(fd);
  close(fd);
  return parseReply(reply);
}

std::string rpc(const Json& id, const std::string& method, const Json& params = Json::object()) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump();
}

std::string initialize(const std::string& version = "2025-11-25") {
  return rpc(0, "initialize",
             Json{{"protocolVersion", version},
                  {"capabilities", Json::object()},
                  {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
}

// The JSON-RPC messages in an event stream's data lines.
std::vector<Json> events(const std::string& body) {
  std::vector<Json> out;
  std::istringstream lines(body);
  for (std::string l; std::getline(lines, l);) {
    if (l.rfind("data: ", 0) != 0 || l.size() == 6) continue;
    if (auto parsed = parseJson(l.substr(6))) out.push_back(*parsed);
  }
  return out;
}

class McpHttp : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    RunSpec call;
    call.args = {"mcp", "--http", "127.0.0.1:0"};
    call.home = home_.path();
    call.env["QUILLPOST_SERVER"] = server_.url();
    call.env["QUILLPOST_API_KEY"] = key_;
    call.env["TZ"] = "UTC";
    call.timeout = std::chrono::seconds(120);
    process_ = std::make_unique<scenario::Process>(call);
    ASSERT_TRUE(process_->started());
    std::smatch m;
    const std::regex serving("serving http://127\\.0\\.0\\.1:([0-9]+)/mcp");
    ASSERT_TRUE(process_->waitForOutput(
        [&](const std::string&, const std::string& err) { return std::regex_search(err, m, serving); },
        std::chrono::seconds(10)))
        << process_->err();
    port_ = std::stoi(m[1]);
  }

  // A fresh session's id.
  std::string openSession() {
    HttpReply r = exchange(port_, {.body = initialize()});
    EXPECT_EQ(r.status, 200) << r.body;
    auto answer = parseJson(r.body);
    EXPECT_TRUE(answer && (*answer)["result"]["protocolVersion"] == "2025-11-25") << r.body;
    return r.headers["mcp-session-id"];
  }

  std::unique_ptr<scenario::Process> process_;
  int port_ = 0;
};

TEST(McpHttpAddress, RefusesAddressesBeyondThisComputer) {
  for (const char* where : {"0.0.0.0:8080", "192.168.1.20:8080", "[::]:8080", "example.com:80"}) {
    RunSpec call;
    call.args = {"mcp", "--http", where};
    RunResult r = scenario::run(call);
    EXPECT_EQ(r.exitCode, 64) << where;
    EXPECT_NE(r.err.find("loopback address only"), std::string::npos) << r.err;
  }
}

// The transport's rules, each as a request and the status it must get.
TEST_F(McpHttp, TransportRules) {
  const std::string session = openSession();
  ASSERT_EQ(session.size(), 32u);
  const std::string port = std::to_string(port_);
  const std::string ping = rpc(1, "ping");
  const std::map<std::string, std::string> in = {{"Mcp-Session-Id", session}};
  auto with = [&](std::map<std::string, std::string> extra) {
    extra.insert(in.begin(), in.end());
    return extra;
  };
  struct Case {
    std::string what;
    Call call;
    int status;
    int rpcCode;  // the JSON-RPC error in the body, 0 for none
  };
  const Case cases[] = {
      {"a ping in the session", {.body = ping, .headers = in}, 200, 0},
      {"a notification", {.body = R"({"jsonrpc":"2.0","method":"notifications/initialized"})", .headers = in}, 202, 0},
      {"a response", {.body = R"({"jsonrpc":"2.0","id":5,"result":{}})", .headers = in}, 202, 0},
      {"a version served", {.body = ping, .headers = with({{"MCP-Protocol-Version", "2025-06-18"}})}, 200, 0},
      {"a bad version", {.body = ping, .headers = with({{"MCP-Protocol-Version", "2099-01-01"}})}, 400, -32000},
      {"no session", {.body = ping}, 400, -32000},
      {"an unknown session", {.body = ping, .headers = {{"Mcp-Session-Id", std::string(32, 'a')}}}, 404, -32001},
      {"a foreign Host", {.body = ping, .headers = with({{"Host", "evil.example:" + port}})}, 403, -32000},
      {"a rebound name", {.body = ping, .headers = with({{"Host", "localhost.evil.example:" + port}})}, 403, -32000},
      {"another port", {.body = ping, .headers = with({{"Host", "localhost:1"}})}, 403, -32000},
      {"localhost", {.body = ping, .headers = with({{"Host", "localhost:" + port}})}, 200, 0},
      {"a foreign Origin", {.body = ping, .headers = with({{"Origin", "https://evil.example"}})}, 403, -32000},
      {"Origin null", {.body = ping, .headers = with({{"Origin", "null"}})}, 403, -32000},
      {"a local Origin", {.body = ping, .headers = with({{"Origin", "http://localhost:" + port}})}, 200, 0},
      {"a GET", {.method = "GET", .headers = in}, 405, 0},
      {"another path", {.body = ping, .headers = in, .path = "/other"}, 404, 0},
      {"not JSON", {.body = "{\"jsonrpc\":", .headers = in}, 400, -32700},
      {"invalid UTF-8",
       {.body = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xc3\x28\"}", .headers = in},
       400,
       -32700},
      {"a batch", {.body = "[" + ping + "]", .headers = in}, 400, -32600},
      {"text/plain", {.body = ping, .headers = with({{"Content-Type", "text/plain"}})}, 415, -32000},
      {"over 1 MiB", {.body = std::string(1100 * 1024, ' ') + ping, .headers = in}, 413, -32600},
  };
  for (const auto& c : cases) {
    HttpReply r = exchange(port_, c.call);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    if (c.status == 202) {
      EXPECT_EQ(r.body, "") << c.what;
    }
    if (c.rpcCode != 0) {
      auto error = parseJson(r.body);
      ASSERT_TRUE(error) << c.what << ": " << r.body;
      EXPECT_EQ((*error)["error"]["code"], c.rpcCode) << c.what << ": " << r.body;
    }
  }
  EXPECT_EQ(exchange(port_, {.method = "GET", .headers = in}).headers["allow"], "POST, DELETE");

  // After DELETE the session is gone for good.
  EXPECT_EQ(exchange(port_, {.method = "DELETE", .headers = in}).status, 200);
  EXPECT_EQ(exchange(port_, {.body = ping, .headers = in}).status, 404);
  EXPECT_EQ(exchange(port_, {.method = "DELETE", .headers = in}).status, 404);
  EXPECT_EQ(exchange(port_, {.method = "DELETE"}).status, 400);
  EXPECT_EQ(process_->out(), "") << "nothing on standard output";
}

// A tool call answers on an event stream: progress first when asked for,
// then the result, and the stream ends. A hostile text stays inside JSON.
TEST_F(McpHttp, ToolCallsAnswerOnAnEventStream) {
  const std::string session = openSession();
  const std::string hostile = "\x1b]0;owned\x07\r\n\ndata: {\"injected\":true}\n\n";
  HttpReply sent = exchange(
      port_,
      {.body = rpc(7, "tools/call",
                   Json{{"name", "send_text"},
                        {"arguments", {{"to", {"+15550100009"}}, {"text", hostile}, {"idempotency_key", "h1"}}}}),
       .headers = {{"Mcp-Session-Id", session}}});
  EXPECT_EQ(sent.status, 200);
  EXPECT_EQ(sent.headers["content-type"], "text/event-stream");
  EXPECT_EQ(sent.headers["mcp-session-id"], session);
  EXPECT_EQ(sent.body.find('\x1b'), std::string::npos);
  EXPECT_EQ(sent.body.find("\ndata: {\"injected\""), std::string::npos) << sent.body;
  auto answers = events(sent.body);
  ASSERT_EQ(answers.size(), 1u) << sent.body;
  EXPECT_EQ(answers[0]["id"], 7);
  EXPECT_FALSE(answers[0]["result"].contains("isError")) << answers[0].dump();
  EXPECT_EQ(server_.messages()["messages"][0]["text"], hostile);

  // A client that takes JSON only gets the result as JSON.
  HttpReply listed = exchange(port_, {.body = rpc(8, "tools/call", Json{{"name", "list_devices"}}),
                                      .headers = {{"Mcp-Session-Id", session}, {"Accept", "application/json"}}});
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.headers["content-type"], "application/json");
  auto devices = parseJson(listed.body);
  ASSERT_TRUE(devices) << listed.body;
  EXPECT_TRUE((*devices)["result"]["structuredContent"].contains("devices")) << listed.body;

  HttpReply waited =
      exchange(port_, {.body = rpc(9, "tools/call",
                                   Json{{"name", "wait_for_reply"},
                                        {"arguments", {{"contact", "+15550100011"}, {"timeout", 1}, {"since", "now"}}},
                                        {"_meta", {{"progressToken", "p9"}}}}),
                       .headers = {{"Mcp-Session-Id", session}}});
  auto stream = events(waited.body);
  ASSERT_GE(stream.size(), 2u) << waited.body;
  EXPECT_EQ(stream.front()["method"], "notifications/progress");
  EXPECT_EQ(stream.front()["params"]["progressToken"], "p9");
  EXPECT_EQ(stream.back()["id"], 9);
  EXPECT_EQ(stream.back()["result"]["structuredContent"]["timedOut"], true);
  process_->signal(SIGTERM);
  RunResult r = process_->wait();
  EXPECT_EQ(r.exitCode, 130) << r.err;
  EXPECT_EQ(scenario::everything(r).find(key_), std::string::npos) << "the API key leaked";
}

// SIGTERM ends the server within seconds, with a wait for a reply running on
// an open stream.
TEST_F(McpHttp, StopsOnSigtermDuringAWait) {
  const std::string session = openSession();
  int fd = connectTo(port_);
  ASSERT_GE(fd, 0);
  std::string body =
      rpc(1, "tools/call",
          Json{{"name", "wait_for_reply"}, {"arguments", {{"contact", "+15550100010"}, {"since", "now"}}}});
  sendAll(fd, "POST /mcp HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) +
                  "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
                  "Mcp-Session-Id: " +
                  session + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_TRUE(quillpost::testkit::DevServer::waitUntil(
      [&] { return !server_.requests("/api/v1/messages")["requests"].empty(); }, std::chrono::seconds(10)));
  auto sent = std::chrono::steady_clock::now();
  process_->signal(SIGTERM);
  RunResult r = process_->wait();
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
  EXPECT_EQ(r.exitCode, 130) << r.err;
  std::string rest = readToEnd(fd);  // the stream ends with the server
  close(fd);
  EXPECT_NE(rest.find("text/event-stream"), std::string::npos) << rest;
}

// The protocol's official conformance suite, every server scenario; those
// that do not apply to a tools-only server are listed, with why, in
// tests/npm/conformance-expected-failures.yml.
TEST_F(McpHttp, ConformanceSuiteServerScenarios) {
  const std::string npmDir = QP_NPM_DIR;
  const std::string suite = npmDir + "/node_modules/@modelcontextprotocol/conformance/dist/index.js";
  std::string node = scenario::findOnPath("node");
  if (node.empty()) GTEST_SKIP() << "Node.js is not installed; scripts/setup installs the suite when it is";
  if (!std::filesystem::exists(suite)) GTEST_SKIP() << "run `npm ci` in tests/npm (scripts/setup does)";
  RunSpec call;
  call.program = node;
  call.args = {suite,
               "server",
               "--url",
               "http://localhost:" + std::to_string(port_) + "/mcp",
               "--suite",
               "all",
               "--expected-failures",
               npmDir + "/conformance-expected-failures.yml",
               "-o",
               home_.path() + "/conformance"};
  call.home = home_.path();
  call.timeout = std::chrono::seconds(180);
  RunResult r = scenario::run(call);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Baseline check passed"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qp
