// The listener as clients meet it: HTTP edges that libraries smooth over, HTTPS, and
// X-Forwarded-* headers believed from trusted proxies only.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <future>

#include "admin_http.h"
#include "raw_socket.h"
#include "temp_dir.h"
#include "test_http.h"

namespace quillpost::testkit {
namespace {

using namespace std::chrono_literals;

// Returns what the command wrote to standard output. A command that could not be started gives an
// empty string, and the exit status is dropped, so callers must judge by the text.
std::string runShell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// A self-signed certificate for 127.0.0.1 and its key, in `dir`; the certificate is its own CA.
bool makeCertificate(const std::string& dir) {
  // The address goes in as an IP subjectAltName because clients check the name they connect to,
  // here 127.0.0.1. The -nodes option leaves the key without a passphrase, so the server can load
  // it unattended.
  std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                    " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                    dir + "/key.pem -out " + dir + "/cert.pem >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

TEST(FrontTest, HttpEdges) {
  DevServer srv;
  ASSERT_TRUE(srv.ok()) << srv.error();

  {
    SCOPED_TRACE("a client that waits to be asked for its body is asked at once");
    RawSocket s(srv.port());
    // The two body bytes are announced but held back until the interim answer arrives.
    ASSERT_TRUE(s.send("POST /api/v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       "Content-Length: 2\r\nExpect: 100-continue\r\n\r\n"));
    EXPECT_TRUE(s.readUntil("\r\n\r\n", 2s).starts_with("HTTP/1.1 100 Continue\r\n\r\n")) << s.readUntil("", 0ms);
    ASSERT_TRUE(s.send("{}"));
    // The request carries no key, so a 401 shows that the body was taken and the request handled.
    EXPECT_NE(s.readUntil("unauthorized").find("HTTP/1.1 401"), std::string::npos) << s.readUntil("", 0ms);
  }
  {
    SCOPED_TRACE("a body over the limit is refused before it is sent");
    RawSocket s(srv.port());
    // Only the headers are sent. The 413 must come from the announced 40,000,000 bytes alone.
    ASSERT_TRUE(s.send("POST /api/v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       "Content-Length: 40000000\r\n\r\n"));
    std::string got = s.readUntil("too_large");
    EXPECT_TRUE(got.starts_with("HTTP/1.1 413 ")) << got;
    s.readUntil("", 3s);
    EXPECT_TRUE(s.closedByPeer());
  }
  {
    SCOPED_TRACE("pipelined requests are answered in order on one connection");
    RawSocket s(srv.port());
    const std::string health = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Both requests leave in one write, so the second is already waiting while the first is
    // answered.
    ASSERT_TRUE(s.send(health + "GET /nowhere/at/all HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    std::string got = s.readUntil("not_found");
    auto first = got.find("HTTP/1.1 200 OK");
    auto second = got.find("HTTP/1.1 404 ");
    EXPECT_TRUE(first != std::string::npos && second != std::string::npos && first < second) << got;
  }
  {
    SCOPED_TRACE("HTTP/1.0 gets its answer and the end of the connection");
    RawSocket s(srv.port());
    ASSERT_TRUE(s.send("GET /api/v1/health HTTP/1.0\r\n\r\n"));
    std::string got = s.readUntil("", 3s);
    EXPECT_TRUE(got.starts_with("HTTP/1.0 200 OK")) << got;
    EXPECT_TRUE(s.closedByPeer());
  }
  {
    SCOPED_TRACE("bytes that are not HTTP end the connection, not the server");
    RawSocket s(srv.port());
    // The length is given because the bytes include a zero, where a plain C string would end: 5
    // bytes, 5 letters and 4 line-end characters make 14.
    ASSERT_TRUE(s.send(std::string("\x16\x03\x01\x00\x05hello\r\n\r\n", 14)));
    s.readUntil("", 3s);
    EXPECT_TRUE(s.closedByPeer());
    EXPECT_EQ(call(srv, "GET", "/api/v1/health").status, 200);
  }
}

TEST(FrontTest, ServesHttpsWithItsCertificate) {
  qp::testsupport::TempDir dir("qp-server-tls");
  ASSERT_TRUE(makeCertificate(dir.path()));
  const std::string cert = dir.path() + "/cert.pem";
  DevServerOptions opts;
  opts.extraArgs = {"--tls-cert", cert, "--tls-key", dir.path() + "/key.pem"};
  // The certificate is self-signed, so the test's clients must be given it as their CA.
  opts.tlsCaFile = cert;
  DevServer srv(opts);
  ASSERT_TRUE(srv.ok()) << srv.error();  // its start checks health over https
  EXPECT_TRUE(srv.url().starts_with("https://127.0.0.1:"));
  ASSERT_FALSE(srv.createApiKey().empty());

  HttpRequest pair;
  pair.method = "POST";
  pair.path = "/api/v1/device/pair";
  pair.caFile = cert;
  pair.body = Json{{"code", srv.createPairingCode()}, {"platform", "mac"}, {"mode", "relay"}, {"name", "Mac"},
                   {"appVersion", "1.0.0"}}
                  .dump();
  HttpAnswer paired = localRequest(srv.port(), pair);
  ASSERT_EQ(paired.status, 200) << paired.error << paired.body;
  std::string wakeUrl = Json::parse(paired.body)["wake"]["url"];
  EXPECT_TRUE(wakeUrl.starts_with(srv.url() + "/")) << wakeUrl;

  // The wake stream works over TLS too.
  auto stream = std::async(std::launch::async, [&] {
    // The stream would stay open, so curl's limit of 2 seconds is what ends it and lets
    // stream.get() return. The -N option turns off curl's output buffering.
    return runShell("curl -sN --max-time 2 --cacert " + cert + " " + wakeUrl + "/json");
  });
  // Waits until the server counts the stream as open; a wake published earlier could miss the
  // listener.
  ASSERT_TRUE(DevServer::waitUntil([&] { return srv.wakeStreams()["streams"].size() == 1; }, 10s));
  srv.publishWake(wakeUrl.substr(srv.url().size() + 1));
  std::string lines = stream.get();
  EXPECT_NE(lines.find(R"("event":"open")"), std::string::npos) << lines;
  EXPECT_NE(lines.find(R"("event":"message")"), std::string::npos) << lines;

  // Plain HTTP to the TLS port gets no answer; the server carries on.
  HttpRequest plain;
  plain.path = "/api/v1/health";
  // Status 0 means that no HTTP answer was received. The same request with the CA file then
  // succeeds, which shows that the listener survived.
  EXPECT_EQ(localRequest(srv.port(), plain).status, 0);
  HttpRequest health = plain;
  health.caFile = cert;
  EXPECT_EQ(localRequest(srv.port(), health).status, 200);
}

TEST(FrontTest, ForwardedHeadersCountOnlyFromTrustedProxies) {
  const std::vector<std::string> viaProxy = {"X-Forwarded-Proto: https", "X-Forwarded-Host: texts.example.org",
                                             "X-Forwarded-For: 203.0.113.9"};
  struct Case {
    const char* what;
    std::vector<std::string> flags;
    std::vector<std::string> headers;
    std::string wakeBase;  // empty: the listener's own address
  };
  // The forwarded headers count only if the peer itself is in the trusted list, given as an
  // address or a network. A forwarded host with a path or query in it is ignored and the
  // listener's own address is used, while --public-url overrides the headers altogether.
  const std::vector<Case> cases = {
      {"a trusted proxy names the address", {"--trusted-proxies", "127.0.0.1"}, viaProxy, "https://texts.example.org"},
      {"trusted as a network", {"--trusted-proxies", "10.0.0.0/8,127.0.0.0/8"}, viaProxy, "https://texts.example.org"},
      {"scheme only: the Host passes on",
       {"--trusted-proxies", "127.0.0.1"},
       {"X-Forwarded-Proto: https", "Host: texts.example.org:8443"},
       "https://texts.example.org:8443"},
      {"another proxy is trusted, not this peer", {"--trusted-proxies", "10.0.0.0/8"}, viaProxy, ""},
      {"no proxy is trusted", {}, viaProxy, ""},
      {"a host that would bend the URL",
       {"--trusted-proxies", "127.0.0.1"},
       {"X-Forwarded-Host: evil.example/x?"},
       ""},
      {"the configured public address wins",
       {"--trusted-proxies", "127.0.0.1", "--public-url", "https://public.example.net"},
       viaProxy,
       "https://public.example.net"},
  };
  // The flags are read at start-up, so every case runs its own server. The wake URL in the pairing
  // answer shows which public address the server settled on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DevServerOptions opts;
    opts.extraArgs = c.flags;
    DevServer srv(opts);
    ASSERT_TRUE(srv.ok()) << srv.error();
    srv.createApiKey();
    HttpRequest pair;
    pair.method = "POST";
    pair.path = "/api/v1/device/pair";
    pair.headers = c.headers;
    pair.body = Json{{"code", srv.createPairingCode()}, {"platform", "mac"}, {"mode", "relay"}, {"name", "Mac"},
                     {"appVersion", "1.0.0"}}
                    .dump();
    HttpAnswer paired = localRequest(srv.port(), pair);
    ASSERT_EQ(paired.status, 200) << paired.body;
    std::string wakeUrl = Json::parse(paired.body)["wake"]["url"];
    std::string base = c.wakeBase.empty() ? srv.url() : c.wakeBase;
    EXPECT_TRUE(wakeUrl.starts_with(base + "/")) << wakeUrl;
  }
}

}  // namespace
}  // namespace quillpost::testkit
