// `quillpost mcp` end to end: the built binary over its standard input and
// output against the stand-in server, and the protocol's official SDK client.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "account_test_base.h"
#include "scenario_support.h"
#include "util/json.h"

namespace qp {
namespace {

using scenario::RunResult;
using scenario::RunSpec;

// One request line of JSON-RPC.
std::string line(const Json& id, const std::string& method, const Json& params = Json::object()) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() + "\n";
}

std::string initializeLine(const std::string& version) {
  return line(0, "initialize",
              Json{{"protocolVersion", version},
                   {"capabilities", Json::object()},
                   {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
}

class McpStdio : public AccountTest {
 protected:
  RunSpec mcpRun(std::string input, bool withKey = true) {
    RunSpec call;
    call.args = {"mcp"};
    call.home = home_.path();
    call.env["QUILLPOST_SERVER"] = server_.url();
    call.env["TZ"] = "UTC";
    if (withKey) call.env["QUILLPOST_API_KEY"] = key_;
    call.stdinText = std::move(input);
    return call;
  }

  // Runs a session to the end of its input; every output line must be one
  // JSON object, and nothing but protocol may reach standard output.
  std::vector<Json> session(std::string input, RunResult* result = nullptr) {
    RunResult r = scenario::run(mcpRun(std::move(input)));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(scenario::everything(r).find(key_), std::string::npos) << "the API key leaked";
    std::vector<Json> out;
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);) {
      auto parsed = parseJson(l);
      EXPECT_TRUE(parsed && parsed->is_object()) << "not one JSON message: " << l.substr(0, 200);
      if (parsed) out.push_back(*parsed);
    }
    if (result != nullptr) *result = r;
    return out;
  }
};

TEST_F(McpStdio, NegotiatesTheProtocolVersion) {
  const std::pair<std::string, std::string> cases[] = {
      {"2025-06-18", "2025-06-18"}, {"2025-11-25", "2025-11-25"}, {"2024-11-05", "2025-11-25"}, {"x", "2025-11-25"}};
  for (const auto& [asked, agreed] : cases) {
    auto out = session(initializeLine(asked));
    ASSERT_EQ(out.size(), 1u) << asked;
    EXPECT_EQ(out[0]["result"]["protocolVersion"], agreed) << asked;
    EXPECT_EQ(out[0]["result"]["serverInfo"]["name"], "quillpost");
    EXPECT_TRUE(out[0]["result"]["capabilities"].contains("tools"));
  }
}

// Hostile and malformed lines each get their JSON-RPC error (or nothing, for
// what needs no answer), and the line after them is still read as it should.
TEST_F(McpStdio, HostileLinesCannotBreakTheFraming) {
  struct Case {
    std::string input;
    int code;  // the error expected, 0 for none
  };
  const Case cases[] = {
      {"\xff\xfe{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n", -32700},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"x\":\"\xc3\x28\"}\n", -32700},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\n", -32700},
      {"not json\n", -32700},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"pad\":\"" + std::string(1100 * 1024, 'a') + "\"}\n",
       -32600},
      {"[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}]\n", -32600},
      {"{\"id\":1,\"method\":\"ping\"}\n", -32600},
      {"{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"ping\"}\n", -32600},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":[1]}\n", -32600},
      {line(1, "resources/list"), -32601},
      {line(1, "tools/call", Json{{"name", "no_such_tool"}}), -32602},
      {line(1, "tools/call", Json{{"name", "list_devices"}, {"arguments", "x"}}), -32602},
      {line(1, "initialize", Json::object()), -32602},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n", 0},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"notifications/cancelled\",\"params\":{\"requestId\":99}}\n", 0},
      {"\n\r\n   \n", 0},
  };
  for (const auto& c : cases) {
    auto out = session(c.input + line("after", "ping"));
    ASSERT_FALSE(out.empty()) << c.input.substr(0, 80);
    const Json& last = out.back();
    EXPECT_EQ(last["id"], "after") << c.input.substr(0, 80);
    EXPECT_EQ(last["result"], Json::object()) << c.input.substr(0, 80);
    if (c.code == 0) {
      EXPECT_EQ(out.size(), 1u) << c.input.substr(0, 80);
    } else {
      ASSERT_EQ(out.size(), 2u) << c.input.substr(0, 80);
      EXPECT_EQ(out[0]["error"]["code"], c.code) << c.input.substr(0, 80) << "\n" << out[0].dump();
    }
  }
}

// A text with escape sequences and line breaks goes to the server as it is,
// and comes back inside JSON strings: no raw control byte on the wire.
TEST_F(McpStdio, EscapeSequencesInATextStayInsideTheJson) {
  std::string hostile = "\x1b]0;owned\x07\x1b[2J\nline two\r\n\u2028end";
  RunResult sent, listed;
  auto out =
      session(line(1, "tools/call",
                   Json{{"name", "send_text"},
                        {"arguments", {{"to", {"+15550100009"}}, {"text", hostile}, {"idempotency_key", "k1"}}}}),
              &sent);
  // Calls run side by side: the listing goes in a session of its own, after the send.
  auto list = session(
      line(2, "tools/call", Json{{"name", "list_messages"}, {"arguments", {{"direction", "outbound"}}}}), &listed);
  ASSERT_EQ(out.size(), 1u) << sent.out;
  ASSERT_EQ(list.size(), 1u) << listed.out;
  for (const std::string& wire : {sent.out, listed.out}) {
    EXPECT_EQ(wire.find('\x1b'), std::string::npos);
    EXPECT_EQ(wire.find('\x07'), std::string::npos);
  }
  EXPECT_FALSE(out[0]["result"].contains("isError")) << out[0].dump();
  Json saved = server_.messages();
  ASSERT_EQ(saved["messages"].size(), 1u);
  EXPECT_EQ(saved["messages"][0]["text"], hostile);
  EXPECT_EQ(list[0]["result"]["structuredContent"]["messages"][0]["text"], hostile);
}

// A tool's failure is a result with isError and the command line's sentence.
TEST_F(McpStdio, ToolFailuresSpeakAsTheCommandLine) {
  auto noKey = scenario::run(mcpRun(line(1, "tools/call", Json{{"name", "list_messages"}}), false));
  EXPECT_EQ(noKey.exitCode, 0);
  auto answer = parseJson(noKey.out);
  ASSERT_TRUE(answer) << noKey.out;
  EXPECT_EQ((*answer)["result"]["isError"], true);
  EXPECT_EQ((*answer)["result"]["content"][0]["text"],
            "no API key. Make one in the dashboard (API keys), then run: quillpost login <API_KEY>\n"
            "Or set QUILLPOST_API_KEY.");

  const std::pair<Json, std::string> cases[] = {
      {Json{{"name", "get_message"}, {"arguments", {{"id", "nope"}}}}, "give one message id (msg_...) in id"},
      {Json{{"name", "list_messages"}, {"arguments", {{"limit", 101}}}}, "limit is a whole number from 1 to 100"},
      {Json{{"name", "list_messages"}, {"arguments", {{"direction", "sideways"}}}}, "direction is inbound or outbound"},
      {Json{{"name", "send_text"}, {"arguments", {{"to", Json::array()}, {"text", "hi"}}}}, "add a recipient in to"},
      {Json{{"name", "send_text"}, {"arguments", {{"to", {"+1"}}, {"text", "hi"}, {"idempotency_key", "a b"}}}},
       "idempotency_key is 1 to 255 letters, digits or punctuation, without spaces"},
      {Json{{"name", "wait_for_reply"}, {"arguments", {{"contact", "+1"}, {"timeout", 0}}}},
       "timeout is a whole number from 1 to 3600"},
  };
  std::string input;
  for (size_t i = 0; i < std::size(cases); ++i) input += line(static_cast<int>(i), "tools/call", cases[i].first);
  auto out = session(input);
  ASSERT_EQ(out.size(), std::size(cases));
  for (const Json& reply : out) {
    size_t i = reply["id"].get<size_t>();
    EXPECT_EQ(reply["result"]["isError"], true) << reply.dump();
    EXPECT_EQ(reply["result"]["content"][0]["text"], cases[i].second) << reply.dump();
  }
  EXPECT_EQ(server_.messages()["messages"].size(), 0u);
}

// A stop signal ends the server within seconds, even in a long wait.
TEST_F(McpStdio, StopsOnSigtermDuringAWait) {
  RunSpec call =
      mcpRun(line(1, "tools/call",
                  Json{{"name", "wait_for_reply"}, {"arguments", {{"contact", "+15550100010"}, {"since", "now"}}}}));
  call.stdinOpen = true;
  scenario::Process p(call);
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(quillpost::testkit::DevServer::waitUntil(
      [&] {
        Json logged = server_.requests("/api/v1/messages");
        return !logged["requests"].empty();
      },
      std::chrono::seconds(10)));
  auto sent = std::chrono::steady_clock::now();
  p.signal(SIGTERM);
  RunResult r = p.wait();
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
  EXPECT_EQ(r.exitCode, 130) << r.err;
}

// The official TypeScript SDK client drives every tool (tests/npm/mcp_sdk_client.mjs).
class McpSdk : public AccountTest {};

// Over both transports: standard input and output, and Streamable HTTP.
TEST_F(McpSdk, OfficialClientDrivesEveryTool) {
  const std::string npmDir = QP_NPM_DIR;
  std::string node = scenario::findOnPath("node");
  if (node.empty()) GTEST_SKIP() << "Node.js is not installed; scripts/setup installs the SDK when it is";
  if (!std::filesystem::exists(npmDir + "/node_modules/@modelcontextprotocol/sdk")) {
    GTEST_SKIP() << "the MCP SDK is not installed: run `npm ci` in tests/npm (scripts/setup does)";
  }
  std::string deviceId = pairDevice("Office Mac");
  ASSERT_FALSE(deviceId.empty());
  for (const char* transport : {"stdio", "http"}) {
    RunSpec call;
    call.program = node;
    call.args = {npmDir + "/mcp_sdk_client.mjs"};
    call.home = home_.path();
    call.timeout = std::chrono::seconds(120);
    call.env["QP_TRANSPORT"] = transport;
    call.env["QP_BINARY"] = QP_BINARY;
    call.env["QP_SERVER"] = server_.url();
    call.env["QP_API_KEY"] = key_;
    call.env["QP_ADMIN_TOKEN"] = server_.adminToken();
    call.env["QP_HOME"] = home_.path();
    call.env["QP_ACCOUNT_ID"] = std::to_string(server_.accountId());
    call.env["QP_DEVICE_ID"] = deviceId;
    RunResult r = scenario::run(call);
    EXPECT_EQ(r.exitCode, 0) << transport << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find("all checks passed"), std::string::npos) << transport << "\n" << r.err;
  }
}

}  // namespace
}  // namespace qp
