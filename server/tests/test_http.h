#pragma once
// A plain client for the API as the tests speak it: method, path, bearer, JSON body.

#include <httplib.h>

#include <string>

#include "server_fixture.h"

namespace quillpost::testkit {

struct Reply {
  int status = 0;  // 0: no answer at all
  Json body;
  std::string raw;
  httplib::Headers headers;
};

inline Reply call(const DevServer& srv, const std::string& method, const std::string& path,
                  const std::string& bearer = "", const Json& body = nullptr, httplib::Headers headers = {}) {
  httplib::Client cli("127.0.0.1", srv.port());
  cli.set_connection_timeout(5);
  cli.set_read_timeout(30);
  if (!bearer.empty()) headers.emplace("Authorization", "Bearer " + bearer);
  std::string text = body.is_null() ? "" : body.dump();
  httplib::Result r = method == "GET" ? cli.Get(path, headers) : cli.Post(path, headers, text, "application/json");
  Reply out;
  if (!r) return out;
  out.status = r->status;
  out.raw = r->body;
  out.headers = r->headers;
  out.body = Json::parse(r->body, nullptr, false);
  return out;
}

// A device paired through the public endpoint with a fresh code of the current account.
struct Paired {
  std::string deviceId;
  std::string token;
  std::string wakeUrl;
};

inline Paired pairDevice(DevServer& srv, const std::string& name = "Test Mac relay", const std::string& appVersion = "1.0.0") {
  std::string code = srv.createPairingCode();
  Reply r = call(srv, "POST", "/api/v1/device/pair", "",
                 Json{{"code", code}, {"platform", "mac"}, {"mode", "relay"}, {"name", name}, {"appVersion", appVersion}});
  if (r.status != 200) return {};
  return {r.body["device"]["id"], r.body["token"], r.body["wake"]["url"]};
}

inline Json syncBody(int want, const Json& results = nullptr, const Json& received = nullptr) {
  return Json{{"status", Json{{"mode", "relay"}, {"appVersion", "1.0.0"}}},
              {"results", results}, {"received", received}, {"want", want}};
}

}  // namespace quillpost::testkit
