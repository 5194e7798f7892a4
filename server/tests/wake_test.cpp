/*
 * Exercises the wake stream, a long-lived HTTP response whose lines tell a device that something
 * waits for it. StreamReader collects the lines on a thread of its own while the test acts through
 * the API or the admin calls and polls for the effect with waitUntil. The fixture pairs a device,
 * derives the stream's path and topic from its wake URL, and runs the server with a keepalive of
 * one second so that quiet streams still produce lines. The last test replaces the reader with raw
 * sockets to hold hundreds of streams at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "raw_socket.h"
#include "test_http.h"

namespace quillpost::testkit {
namespace {

using namespace std::chrono_literals;

// Reads one wake stream on its own thread and keeps its lines.
class StreamReader {
 public:
  // The thread is started in the body and not in an initializer, because thread_ is declared
  // before the mutex, buffers and flags it uses. Port and path are captured by value, as the
  // parameters are gone once the constructor returns.
  StreamReader(int port, std::string path) {
    thread_ = std::thread([this, port, path] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_read_timeout(5);
      auto r = cli.Get(path, [&](const char* data, size_t len) {
        std::lock_guard lock(mu_);
        pending_.append(data, len);
        // Chunks need not end where lines do. A chunk with one full line and half of the next adds
        // one entry and leaves the half in pending_ for the next chunk.
        for (auto nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n')) {
          lines_.push_back(pending_.substr(0, nl));
          pending_.erase(0, nl + 1);
        }
        // Returning false makes the client give up the request.
        return !stop_;
      });
      // Set however the request ends: closed by the server, timed out, stopped or never connected.
      ended_ = true;
    });
  }
  ~StreamReader() {
    stop_ = true;
    // Waits until the next data shows the reader its stop flag, or until the stream ends or the 5
    // second read time-out passes. The join is needed because the thread uses this object's
    // members.
    thread_.join();
  }
  std::vector<std::string> lines() {
    // Hands out a copy made under the lock, so callers can loop over it while the reader keeps
    // adding lines.
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool hasEvent(const std::string& event) {
    for (auto& l : lines()) {
      auto j = Json::parse(l, nullptr, false);
      // Lines may be something other than JSON, and value() throws on anything but an object,
      // hence the check first.
      if (j.is_object() && j.value("event", "") == event) return true;
    }
    return false;
  }
  bool ended() const { return ended_; }
  // The reader stops at the next line it receives.
  void requestStop() { stop_ = true; }

 private:
  std::thread thread_;
  std::mutex mu_;
  std::string pending_;
  std::vector<std::string> lines_;
  std::atomic<bool> stop_{false}, ended_{false};
};

int threadsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // Linux only. The 8 skips "Threads:", and atoi passes over the blank space that follows.
  while (std::getline(in, line))
    if (line.starts_with("Threads:")) return std::atoi(line.c_str() + 8);
  return -1;
}

class WakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(srv.ok()) << srv.error();
    key = srv.createApiKey();
    dev = pairDevice(srv);
    ASSERT_FALSE(dev.wakeUrl.empty());
    // With a server URL U and a wake URL U/abc, the path is /abc/json and the topic is abc.
    path = dev.wakeUrl.substr(srv.url().size()) + "/json";
    topic = dev.wakeUrl.substr(srv.url().size() + 1);
  }
  // Static because it supplies the options while the fixture's members are still being
  // constructed.
  static DevServerOptions quickKeepalive() {
    DevServerOptions o;
    o.keepaliveSeconds = 1;
    return o;
  }
  DevServer srv{quickKeepalive()};
  std::string key, path, topic;
  Paired dev;
};

TEST_F(WakeTest, OpenKeepaliveAndMessageLines) {
  StreamReader reader(srv.port(), path);
  ASSERT_TRUE(DevServer::waitUntil([&] { return reader.hasEvent("open"); }, 10s));
  auto first = Json::parse(reader.lines()[0]);
  EXPECT_EQ(first["event"], "open");
  EXPECT_EQ(first["topic"], topic);

  call(srv, "POST", "/api/v1/messages", key, Json{{"to", {"+15551234567"}}, {"text", "x"}});
  EXPECT_TRUE(DevServer::waitUntil([&] { return reader.hasEvent("message"); }, 10s));
  EXPECT_TRUE(DevServer::waitUntil([&] { return reader.hasEvent("keepalive"); }, 10s));
  // Every line is one JSON object with an event.
  for (auto& l : reader.lines()) EXPECT_TRUE(Json::parse(l, nullptr, false).contains("event")) << l;

  // A live stream counts the device as online.
  EXPECT_EQ(call(srv, "GET", "/api/v1/devices", key).body["devices"][0]["online"], true);
}

TEST_F(WakeTest, AdminControlsReachTheStream) {
  StreamReader reader(srv.port(), path);
  // The stream must be registered before the raw line is sent, or the count of deliveries would
  // not be 1.
  ASSERT_TRUE(DevServer::waitUntil([&] { return srv.wakeStreams()["streams"].size() == 1; }, 10s));
  EXPECT_EQ(srv.sendWakeRaw("not json at all")["delivered"], 1);
  ASSERT_TRUE(DevServer::waitUntil(
      [&] {
        for (auto& l : reader.lines())
          if (l == "not json at all") return true;
        return false;
      },
      10s));
  EXPECT_EQ(srv.dropWakeStreams()["dropped"], 1);
  EXPECT_TRUE(DevServer::waitUntil([&] { return reader.ended(); }, 10s));
  EXPECT_TRUE(DevServer::waitUntil([&] { return srv.wakeStreams()["streams"].empty(); }, 10s));
  // Ending a stream from the server's side leaves the server serving.
  EXPECT_EQ(call(srv, "GET", "/api/v1/health").status, 200);
}

TEST_F(WakeTest, ClientThatLeavesIsForgotten) {
  {
    StreamReader reader(srv.port(), path);
    ASSERT_TRUE(DevServer::waitUntil([&] { return reader.hasEvent("open"); }, 10s));
  }
  // The reader's destructor has closed the connection by now; the server notices on its own time,
  // so its list is polled.
  EXPECT_TRUE(DevServer::waitUntil([&] { return srv.wakeStreams()["streams"].empty(); }, 10s));
}

TEST_F(WakeTest, RemovedDeviceStreamEnds) {
  StreamReader reader(srv.port(), path);
  ASSERT_TRUE(DevServer::waitUntil([&] { return reader.hasEvent("open"); }, 10s));
  srv.removeDevice(dev.deviceId);
  EXPECT_TRUE(DevServer::waitUntil([&] { return reader.ended(); }, 10s));
  EXPECT_EQ(call(srv, "GET", "/api/v1/health").status, 200);
}

TEST_F(WakeTest, SilentServerSendsNoOpenLine) {
  srv.admin("POST", "/_admin/wake/settings", Json{{"open", false}, {"keepalive", false}});
  StreamReader reader(srv.port(), path);
  // There is no open line to wait for here, so the server's own list tells when the stream is up.
  ASSERT_TRUE(DevServer::waitUntil([&] { return srv.wakeStreams()["streams"].size() == 1; }, 10s));
  srv.publishWake(topic);
  ASSERT_TRUE(DevServer::waitUntil([&] { return reader.hasEvent("message"); }, 10s));
  EXPECT_FALSE(reader.hasEvent("open"));
  EXPECT_FALSE(reader.hasEvent("keepalive"));
  // The flag goes up before the publish. In the other order the line could arrive first, and with
  // keepalives off the reader would sit until its read time-out.
  reader.requestStop();
  srv.publishWake(topic);  // the line that lets the reader notice
}

// An open stream costs a socket, not a thread: far more streams than the server has
// threads stay open while the API answers, every one hears the nudge of a new text,
// and those whose clients leave are forgotten.
TEST_F(WakeTest, ManyStreamsHoldNoThreads) {
  constexpr std::size_t kStreams = 300;
  std::vector<std::unique_ptr<RawSocket>> streams;
  for (std::size_t i = 0; i < kStreams; ++i) {
    auto s = std::make_unique<RawSocket>(srv.port());
    ASSERT_TRUE(s->ok()) << i;
    ASSERT_TRUE(s->send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    streams.push_back(std::move(s));
  }
  ASSERT_TRUE(DevServer::waitUntil([&] { return srv.wakeStreams()["streams"].size() == kStreams; }, 20s));
  // A thread for each of the 300 streams would go far beyond this limit.
  EXPECT_LT(threadsOf(srv.pid()), 40);

  auto sent = call(srv, "POST", "/api/v1/messages", key, Json{{"to", {"+15551234567"}}, {"text", "x"}});
  EXPECT_TRUE(sent.status >= 200 && sent.status < 300) << sent.status << " " << sent.raw;
  std::size_t nudged = 0;
  // The sockets can be read one after another, since a nudge waits in the socket's buffer until
  // its turn.
  for (auto& s : streams)
    if (s->readUntil(R"("event":"message")").find(R"("event":"message")") != std::string::npos) ++nudged;
  EXPECT_EQ(nudged, kStreams);

  // Destroys the last 150 sockets and keeps the first 150.
  streams.resize(kStreams / 2);
  EXPECT_TRUE(DevServer::waitUntil([&] { return srv.wakeStreams()["streams"].size() == kStreams / 2; }, 10s));
}

}  // namespace
}  // namespace quillpost::testkit
