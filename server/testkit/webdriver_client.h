/*
 * Turns each browser action into one blocking HTTP call and returns the parsed reply. start() has
 * to succeed first, because it stores the session id that command() puts in front of every path;
 * only ready(), start() and the destructor call send() directly. Element ids come from find() and
 * go back into type(), click(), text() and attribute(), and they stop working once their page is
 * gone. Transport failures come back as JSON with an "error" member, which the text helpers reduce
 * to an empty string.
 */
#pragma once
// A small W3C WebDriver client over libcurl, for driving a headless Chromium through
// chromedriver: a session, navigation, elements by CSS selector, typing, clicks, text
// and screenshots. Every request is bounded.

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "server_fixture.h"

namespace quillpost::testkit {

class WebDriver {
 public:
  explicit WebDriver(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {}
  // Ending the session is what closes the browser; without one there is nothing to end.
  ~WebDriver() {
    if (!session_.empty()) send("DELETE", "/session/" + session_, nullptr);
  }
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  // True once chromedriver answers that it is ready.
  bool ready() {
    Json s = send("GET", "/status", nullptr);
    // While chromedriver is still coming up, the reply is an error object or discarded JSON.
    // contains() is false for both, so this can be polled.
    return s.contains("value") && s["value"].is_object() && s["value"].value("ready", false);
  }
  // A browser session; the error text on failure.
  std::optional<std::string> start(const Json& capabilities) {
    // The caller's object is passed on unchanged, so it must already have the W3C form, such as
    // {"alwaysMatch": {...}}.
    Json r = send("POST", "/session", Json{{"capabilities", capabilities}});
    if (r.contains("value") && r["value"].is_object() && r["value"].contains("sessionId")) {
      // Stored before the timeouts command, which needs it for its path.
      session_ = r["value"]["sessionId"];
      // A click that submits a form may return before the next page is there: finding
      // an element waits for it, up to this long.
      command("POST", "/timeouts", Json{{"implicit", 10000}});
      return std::nullopt;
    }
    return r.dump();
  }
  Json go(const std::string& url) { return command("POST", "/url", Json{{"url", url}}); }
  std::string url() { return valueText(command("GET", "/url", nullptr)); }
  // The element's id, empty when there is none.
  std::string find(const std::string& css) {
    Json r = command("POST", "/element", Json{{"using", "css selector"}, {"value", css}});
    if (!r.contains("value") || !r["value"].is_object()) return {};
    // The id sits under a fixed W3C key that begins with "element-". An error reply also has an
    // object in "value", but with keys such as "error" and "message", so it falls through to the
    // empty result.
    for (const auto& [k, v] : r["value"].items())
      if (k.starts_with("element-") && v.is_string()) return v;
    return {};
  }
  // Gives 0 when nothing matches, though only after the implicit wait set in start(), and -1 when
  // the command failed.
  int count(const std::string& css) {
    Json r = command("POST", "/elements", Json{{"using", "css selector"}, {"value", css}});
    return r.contains("value") && r["value"].is_array() ? static_cast<int>(r["value"].size()) : -1;
  }
  Json type(const std::string& element, const std::string& text) {
    return command("POST", "/element/" + element + "/value", Json{{"text", text}});
  }
  Json click(const std::string& element) { return command("POST", "/element/" + element + "/click", Json::object()); }
  std::string text(const std::string& element) {
    return valueText(command("GET", "/element/" + element + "/text", nullptr));
  }
  std::string attribute(const std::string& element, const std::string& name) {
    // A missing attribute comes back as null and so reads the same as an empty one.
    return valueText(command("GET", "/element/" + element + "/attribute/" + name, nullptr));
  }
  // The page as PNG bytes; empty on failure.
  std::string screenshot() {
    std::string b64 = valueText(command("GET", "/screenshot", nullptr));
    if (b64.empty()) return {};
    return fromBase64(b64);
  }
  Json setWindowSize(int width, int height) {
    return command("POST", "/window/rect", Json{{"width", width}, {"height", height}});
  }

 private:
  // Collects 6 bits per character and emits a byte whenever 8 are there. "TWFu" gives "Man";
  // "TQ==" gives 12 bits, of which 8 make "M" and the last 4 are dropped. Any character outside
  // the alphabet, a line break included, makes the whole result empty.
  static std::string fromBase64(const std::string& in) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : in) {
      if (c == '=') break;
      auto v = kAlphabet.find(c);
      if (v == std::string_view::npos) return {};
      bits = (bits << 6) | static_cast<unsigned>(v);
      count += 6;
      if (count >= 8) {
        count -= 8;
        out += static_cast<char>((bits >> count) & 0xFF);
      }
    }
    return out;
  }
  static std::string valueText(const Json& r) {
    return r.contains("value") && r["value"].is_string() ? r["value"].get<std::string>() : std::string();
  }
  Json command(const std::string& method, const std::string& path, const Json& body) {
    return send(method, "/session/" + session_ + path, body);
  }
  static std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  }
  Json send(const std::string& method, const std::string& path, const Json& body) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return Json{{"error", "no curl"}};
    std::string answer;
    std::string text = body.is_null() ? std::string() : body.dump();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    // libcurl copies this string, so the temporary may go. The POST body below is not copied, so
    // text has to outlive the transfer.
    curl_easy_setopt(curl, CURLOPT_URL, (base_ + path).c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WebDriver::collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 5L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) return Json{{"error", curl_easy_strerror(rc)}};
    // A reply that is not JSON becomes a discarded value instead of an exception, and the
    // contains() checks above treat it as a failure.
    return Json::parse(answer, nullptr, false);
  }

  std::string base_;
  std::string session_;
};

}  // namespace quillpost::testkit
