#pragma once
// A cookie-keeping client for the dashboard's pages, as a browser would use them: it
// reads the CSRF token from the last page and posts forms with it.

#include <httplib.h>

#include <map>
#include <string>

#include "admin_http.h"
#include "server_fixture.h"

namespace quillpost::testkit {

struct Page {
  int status = 0;
  std::string body;
  httplib::Headers headers;
  [[nodiscard]] std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class DashboardClient {
 public:
  DashboardClient(const DevServer& srv, std::string host) : port_(srv.port()), host_(std::move(host)) {}

  Page get(const std::string& path) { return send("GET", path, ""); }
  // Posts the form with the CSRF token of the last page (unless `fields` gives one).
  Page post(const std::string& path, std::map<std::string, std::string> fields = {}, bool withCsrf = true) {
    if (withCsrf && !fields.contains("csrf")) fields["csrf"] = csrf_;
    std::string body;
    for (const auto& [k, v] : fields) body += (body.empty() ? "" : "&") + k + "=" + queryEscape(v);
    return send("POST", path, body);
  }
  // Opens the sign-in page and signs in with the key.
  Page signIn(const std::string& key) {
    get("/app/signin");
    return post("/app/signin", {{"key", key}});
  }
  std::map<std::string, std::string>& cookies() { return cookies_; }
  std::string& csrf() { return csrf_; }
  // The Set-Cookie line for the cookie, from the last answer that set it.
  std::string setCookieLine(const std::string& name) const {
    auto it = setLines_.find(name);
    return it == setLines_.end() ? std::string() : it->second;
  }
  httplib::Headers extraHeaders;

 private:
  Page send(const std::string& method, const std::string& path, const std::string& body) {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_connection_timeout(5);
    cli.set_read_timeout(30);
    httplib::Headers headers = extraHeaders;
    headers.emplace("Host", host_);
    std::string jar;
    for (const auto& [k, v] : cookies_) jar += (jar.empty() ? "" : "; ") + k + "=" + v;
    if (!jar.empty()) headers.emplace("Cookie", jar);
    auto r =
        method == "GET" ? cli.Get(path, headers) : cli.Post(path, headers, body, "application/x-www-form-urlencoded");
    Page p;
    if (!r) return p;
    p.status = r->status;
    p.body = r->body;
    p.headers = r->headers;
    for (auto [it, end] = r->headers.equal_range("Set-Cookie"); it != end; ++it) {
      const std::string& line = it->second;
      auto eq = line.find('=');
      auto semi = line.find(';');
      std::string name = line.substr(0, eq);
      std::string value = line.substr(eq + 1, semi - eq - 1);
      setLines_[name] = line;
      if (line.find("Max-Age=0") != std::string::npos)
        cookies_.erase(name);
      else
        cookies_[name] = value;
    }
    static const std::string kField = "name=\"csrf\" value=\"";
    if (auto at = p.body.find(kField); at != std::string::npos) {
      at += kField.size();
      csrf_ = p.body.substr(at, p.body.find('"', at) - at);
    }
    return p;
  }

  int port_;
  std::string host_;
  std::map<std::string, std::string> cookies_;
  std::map<std::string, std::string> setLines_;
  std::string csrf_;
};

}  // namespace quillpost::testkit
