#pragma once
// The dashboard's HTML pieces: escaping, URL encoding, form bodies and cookies, and the
// page frame every dashboard page shares.

#include <httplib.h>

#include <map>
#include <string>
#include <string_view>

namespace server::dash {

// Text made safe inside HTML elements and double-quoted attributes.
std::string h(std::string_view text);
// Text made safe as one query value (RFC 3986 unreserved characters kept).
std::string urlEncode(std::string_view text);
// An application/x-www-form-urlencoded body; a repeated name keeps its first value.
std::map<std::string, std::string> parseForm(std::string_view body);
// The value of one cookie in the request's Cookie header, or empty.
std::string cookie(const httplib::Request& req, std::string_view name);

struct Frame {
  std::string title;
  std::string active;   // the nav entry to mark: "phones", "keys", "messages", "webhooks"
  std::string account;  // signed-in account's name; empty: signed out (no nav)
  std::string csrf;     // for the sign-out form
};

// The whole page with the frame around `body`; the security headers are set as well.
void sendPage(httplib::Response& res, int status, const Frame& frame, const std::string& body);
// 303 to `path` with the security headers.
void redirect(httplib::Response& res, const std::string& path);
// The hidden CSRF field of a form.
std::string csrfField(const std::string& csrf);
// A form with one button and hidden fields (already escaped here).
std::string buttonForm(const std::string& action, const std::string& csrf, const std::string& label,
                       const std::map<std::string, std::string>& hidden = {}, const std::string& cls = "");

}  // namespace server::dash
