// The dashboard in a real browser: headless Chromium driven through chromedriver signs
// in, adds a phone, pairs the simulated Mac (quillpost relay pair) with the code it reads
// off the page, sees the Mac appear, and makes and revokes a key. Screenshots of each
// step are kept under build/test-artifacts/dashboard/.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "admin_http.h"
#include "setup_world.h"
#include "spawn_child.h"
#include "webdriver_client.h"

namespace qp::setup_test {
namespace {

using quillpost::testkit::DevServer;
using quillpost::testkit::WebDriver;

using namespace std::chrono_literals;

std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return {};
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// chromedriver on a port of its own, stopped with the object.
class Driver {
 public:
  Driver(const std::string& program, const std::string& logFile) : port_(freePort()) {
    auto pid = qp::testsupport::spawnChild(program, {"--port=" + std::to_string(port_)},
                                           qp::testsupport::ChildOutput{logFile});
    if (pid) pid_ = *pid;
  }
  ~Driver() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 40 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] bool running() const { return pid_ > 0; }

 private:
  int port_;
  pid_t pid_ = -1;
};

class Shots {
 public:
  Shots() : dir_(std::string(QP_ARTIFACT_DIR) + "/dashboard") { fs::create_directories(dir_); }
  void take(WebDriver& wd, const std::string& name) {
    std::string png = wd.screenshot();
    EXPECT_TRUE(png.starts_with("\x89PNG")) << name;
    std::ofstream(dir_ + "/" + name + ".png", std::ios::binary) << png;
  }

 private:
  std::string dir_;
};

int apiStatus(DevServer& srv, const std::string& path, const std::string& key) {
  quillpost::testkit::HttpRequest req;
  req.path = path;
  req.bearer = key;
  return quillpost::testkit::localRequest(srv.port(), req).status;
}

using DashboardBrowser = SetupWorld;

TEST_F(DashboardBrowser, SignInAddAPhonePairTheMacAndManageKeys) {
  const std::string chromium = onPath("chromium");
  const std::string chromedriver = onPath("chromedriver");
  if (chromium.empty() || chromedriver.empty())
    GTEST_SKIP() << "chromium and chromium-driver are not installed (apt-get install chromium chromium-driver)";

  DevServer& srv = server();
  const std::string key = srv.createApiKey("Ada Lovelace");
  const std::string site = "http://localhost:" + std::to_string(srv.port());

  Driver driver(chromedriver, tmp_.path() + "/chromedriver.log");
  ASSERT_TRUE(driver.running());
  WebDriver wd(driver.port());
  ASSERT_TRUE(DevServer::waitUntil([&] { return wd.ready(); }, 15s)) << "chromedriver did not start";
  Json caps{{"alwaysMatch",
             {{"browserName", "chrome"},
              {"goog:chromeOptions",
               {{"binary", chromium},
                {"args",
                 {"--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run",
                  "--user-data-dir=" + tmp_.path() + "/profile", "--window-size=1100,720"}}}}}}};
  auto failed = wd.start(caps);
  ASSERT_FALSE(failed) << *failed;
  Shots shots;

  // 1. Sign in with the key.
  wd.go(site + "/app");
  ASSERT_EQ(wd.url(), site + "/app/signin");
  std::string field = wd.find("#key");
  ASSERT_FALSE(field.empty());
  wd.type(field, key);
  shots.take(wd, "1-sign-in");
  wd.click(wd.find("#signin"));
  ASSERT_TRUE(DevServer::waitUntil([&] { return wd.url() == site + "/app/phones"; }, 10s)) << wd.url();
  EXPECT_NE(wd.text(wd.find("header .who")).find("Ada Lovelace"), std::string::npos);
  EXPECT_FALSE(wd.find("#no-devices").empty());

  // 2. Add a phone and read the code.
  wd.click(wd.find("form[action='/app/phones/add'] button"));
  std::string code = wd.text(wd.find("#pair-code"));
  ASSERT_EQ(code.size(), 6u);
  EXPECT_EQ(wd.attribute(wd.find("#open-link"), "href"),
            "quillpost-mac://pair?code=" + code + "&server=http%3A%2F%2Flocalhost%3A" + std::to_string(srv.port()));
  shots.take(wd, "2-add-phone");

  // 3. The Mac pairs with the code and the server the page names.
  RunResult paired = q({"relay", "pair", code, "--server", site, "--json"});
  ASSERT_EQ(paired.exitCode, 0) << paired.out << paired.err;
  const std::string macName = parsed(paired.out)["device"]["name"];

  // 4. The Mac shows under Phones.
  wd.go(site + "/app/phones");
  ASSERT_EQ(wd.count("tr.device"), 1);
  EXPECT_EQ(wd.text(wd.find("tr.device .name")), macName);
  shots.take(wd, "3-phones");

  // 5. Make a key (shown once), then revoke it.
  wd.click(wd.find("a[href='/app/keys']"));
  wd.click(wd.find("form[action='/app/keys/create'] button"));
  std::string made = wd.text(wd.find("#new-key"));
  EXPECT_TRUE(made.starts_with("qpk_")) << made;
  EXPECT_EQ(wd.url(), site + "/app/keys/create") << "the key travels in the body, never in a URL";
  EXPECT_EQ(wd.count("tr.key form[action='/app/keys/revoke']"), 2);
  shots.take(wd, "4-new-key");
  EXPECT_EQ(apiStatus(srv, "/api/v1/devices", made), 200);
  wd.click(wd.find("tr.key:last-child form[action='/app/keys/revoke'] button"));
  ASSERT_TRUE(DevServer::waitUntil([&] { return wd.url() == site + "/app/keys"; }, 10s)) << wd.url();
  EXPECT_EQ(wd.count("tr.key form[action='/app/keys/revoke']"), 1);
  EXPECT_NE(wd.text(wd.find("tr.key:last-child")).find("revoked"), std::string::npos);
  shots.take(wd, "5-keys");
  EXPECT_EQ(apiStatus(srv, "/api/v1/devices", made), 401);
  EXPECT_EQ(apiStatus(srv, "/api/v1/devices", key), 200);
}

}  // namespace
}  // namespace qp::setup_test
