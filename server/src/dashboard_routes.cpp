/*
 * Turns a dashboard request into a page, a redirect or a refusal. serveDashboard filters by path
 * and method, lets sign-in through without a session, then looks up the session cookie and, for a
 * POST, compares the form's token before servePost may change anything. The handlers receive the
 * session as a Signed value, whose caller names the account they act for. Store results go to the
 * body builders as JSON, and a failed lookup for a page is passed on as an empty Json. Nothing is
 * remembered here between requests: that state is in the cookies and the store.
 */
#include "dashboard_routes.h"

#include <openssl/crypto.h>

#include "dashboard_html.h"
#include "dashboard_pages.h"
#include "secrets.h"

namespace server {

namespace {

using namespace dash;

// Twelve hours, 43200 seconds. The session cookie takes this figure as it is and startSession
// takes it times 1000, so the two lifetimes change together.
constexpr std::int64_t kSessionSeconds = 12 * 3600;
constexpr const char kSessionCookie[] = "qp_session";
constexpr const char kSignInCookie[] = "qp_signin";

// Empty tokens never match, otherwise a missing cookie and a missing form field would count as
// equal. The sizes must agree before CRYPTO_memcmp, which reads a.size() bytes from both sides and
// takes the same time wherever they differ.
bool sameToken(const std::string& a, const std::string& b) {
  return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Drops the port: "localhost:8080" gives "localhost". An IPv6 address has colons of its own, so it
// is cut after the bracket instead, and "[::1]:8080" gives "[::1]".
std::string hostOf(const httplib::Request& req) {
  std::string host = req.get_header_value("Host");
  if (host.starts_with("[")) {
    auto end = host.find(']');
    return end == std::string::npos ? host : host.substr(0, end + 1);
  }
  return host.substr(0, host.find(':'));
}

// Browsers keep Secure cookies over https, and over plain http to the machine itself.
bool secureCookies(const Context& ctx, const httplib::Request& req) {
  if (ctx.listenUrl.starts_with("https:")) return true;
  if (req.get_header_value("X-Forwarded-Proto") == "https") return true;  // only present from a trusted proxy
  std::string host = hostOf(req);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Other hosts on plain http get cookies without Secure, because a browser would discard a Secure
  // one and the sign-in form could then never match its cookie.
  return host == "localhost" || host.ends_with(".localhost") || host == "127.0.0.1" || host == "[::1]";
}

// The value is written unescaped, so it must hold no semicolon, which would start a new attribute.
// A maxAge of 0 makes the browser delete the cookie.
std::string cookieLine(const Context& ctx, const httplib::Request& req, const char* name, const std::string& value,
                       const char* path, std::int64_t maxAge) {
  return std::string(name) + "=" + value + "; Path=" + path + "; Max-Age=" + std::to_string(maxAge) +
         "; HttpOnly; SameSite=Strict" + (secureCookies(ctx, req) ? "; Secure" : "");
}

// Accepts just the characters of names, IPv4 and bracketed IPv6 addresses and ports, since the
// Host header is the client's own text and ends up in the pairing link.
bool plainHost(const std::string& host) {
  if (host.empty() || host.size() > 255) return false;
  for (char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::string_view(".-:[]").find(c) == std::string_view::npos)
      return false;
  return true;
}

// The address a Mac should pair with: the configured public one, else the one the browser used.
std::string serverUrl(const Context& ctx, const httplib::Request& req) {
  if (!ctx.publicUrl.empty()) return ctx.publicUrl;
  // The proxy's view comes before the Host header, and the listening address is the last resort,
  // used when Host is empty or has unexpected characters.
  if (auto viaProxy = forwardedBase(req); !viaProxy.empty()) return viaProxy;
  std::string host = req.get_header_value("Host");
  if (plainHost(host)) return (ctx.listenUrl.starts_with("https:") ? "https://" : "http://") + host;
  return ctx.listenUrl;
}

// Holds its own copy of the session, so a page's frame and its forms take the caller and the CSRF
// token from the same lookup.
struct Signed {
  SessionInfo info;
  Frame frame(const std::string& title, const std::string& active) const {
    return Frame{title, active, info.caller.name.empty() ? "Signed in" : info.caller.name, info.csrf};
  }
};

void refuse(httplib::Response& res, int status, const std::string& why) {
  sendPage(res, status, Frame{"Refused", "", "", ""},
           "<h1>Refused</h1><p class=\"err\">" + h(why) + "</p><p><a href=\"/app\">Back to the dashboard</a></p>");
}

// There is no session yet to hold a CSRF token, so a fresh one goes both into a cookie and into
// the form, and signIn compares the two. Each rendering replaces the cookie, so a sign-in form
// still open in another tab stops working. The cookie lasts an hour and is sent only under /app.
void signInPage(const Context& ctx, const httplib::Request& req, httplib::Response& res, int status,
                const std::string& problem) {
  const std::string token = randomId("", 32);
  res.set_header("Set-Cookie", cookieLine(ctx, req, kSignInCookie, token, "/app", 3600));
  sendPage(res, status, Frame{"Sign in", "", "", ""}, signInBody(token, problem));
}

void signIn(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  auto form = parseForm(req.body);
  if (!sameToken(form["csrf"], cookie(req, kSignInCookie)))
    return refuse(res, 403, "This form has expired. Reload the sign-in page and try again.");
  // Spaces and line breaks around a pasted key are removed. If nothing is left, the store is not
  // asked and the answer is the same 401 as for an unknown key.
  std::string key = form["key"];
  while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
  while (!key.empty() && std::isspace(static_cast<unsigned char>(key.front()))) key.erase(0, 1);
  auto session = key.empty() ? std::nullopt : ctx.store.startSession(key, kSessionSeconds * 1000);
  if (!session) return signInPage(ctx, req, res, 401, "That is not an active API key.");
  res.set_header("Set-Cookie", cookieLine(ctx, req, kSessionCookie, session->id, "/", kSessionSeconds));
  redirect(res, "/app/phones");
}

std::multimap<std::string, std::string> forAccount(const Caller& caller) {
  return {{"accountId", std::to_string(caller.accountId)}};
}

// The account's keys, endpoints: an id from a form must be one of them.
bool ownsKey(Context& ctx, const Caller& caller, const std::string& id) {
  auto keys = ctx.store.adminApiKeys(forAccount(caller));
  if (!keys) return false;
  // The numeric ids are compared as text, so the form must give the exact decimal form: "7"
  // matches key 7, "07" does not. A failed lookup counts as not owned.
  for (const auto& k : (*keys)["keys"])
    if (std::to_string(k["id"].get<std::int64_t>()) == id) return true;
  return false;
}

bool ownsEndpoint(Context& ctx, const Caller& caller, const std::string& id) {
  auto list = ctx.store.adminWebhooks(forAccount(caller));
  if (!list) return false;
  for (const auto& e : (*list)["endpoints"])
    if (e["id"] == id) return true;
  return false;
}

// newKey is empty except straight after a key was created. The list is read again here, after the
// change, so the page shows the current keys.
void keysPage(Context& ctx, httplib::Response& res, const Signed& s, const std::string& newKey) {
  auto keys = ctx.store.adminApiKeys(forAccount(s.info.caller));
  sendPage(res, 200, s.frame("API keys", "keys"), keysBody(keys ? *keys : Json(), s.info.csrf, newKey));
}

void webhooksPage(Context& ctx, httplib::Response& res, const Signed& s, int status, const std::string& secret,
                  const std::string& notice) {
  auto list = ctx.store.adminWebhooks(forAccount(s.info.caller));
  sendPage(res, status, s.frame("Webhooks", "webhooks"),
           webhooksBody(list ? *list : Json(), s.info.csrf, secret, notice));
}

// Runs only after serveDashboard has matched the CSRF token. The form is not const because
// form["x"] inserts an empty text for a missing field, which the checks below then handle like an
// empty one.
void servePost(Context& ctx, const httplib::Request& req, httplib::Response& res, const Signed& s,
               std::map<std::string, std::string>& form) {
  const Caller& caller = s.info.caller;
  const std::string& path = req.path;
  if (path == "/app/signout") {
    ctx.store.endSession(cookie(req, kSessionCookie));
    // Name and path must equal those set at sign-in, or the browser would keep the old cookie
    // beside this one.
    res.set_header("Set-Cookie", cookieLine(ctx, req, kSessionCookie, "", "/", 0));
    return redirect(res, "/app/signin");
  }
  if (path == "/app/phones/add") {
    auto code = ctx.store.adminCreatePairCode(Json{{"accountId", caller.accountId}});
    if (!code) return refuse(res, code.error().status, code.error().message);
    return sendPage(res, 200, s.frame("Add phone", "phones"), pairCodeBody(*code, serverUrl(ctx, req)));
  }
  if (path == "/app/keys/create") {
    auto made = ctx.store.adminCreateApiKey(Json{{"accountId", caller.accountId}});
    if (!made) return refuse(res, made.error().status, made.error().message);
    // Rendered in the answer to the POST rather than after a redirect, so the new key never has to
    // travel in a URL.
    return keysPage(ctx, res, s, jsonString(*made, "key"));
  }
  if (path == "/app/keys/revoke") {
    const std::string& id = form["id"];
    if (!ownsKey(ctx, caller, id)) return refuse(res, 404, "No such key.");
    // stoll cannot throw here: ownsKey has just matched the text against a number printed by
    // to_string. Keep the check first.
    if (auto done = ctx.store.adminRevokeApiKey(Json{{"id", std::stoll(id)}}); !done)
      return refuse(res, done.error().status, done.error().message);
    return redirect(res, "/app/keys");
  }
  if (path == "/app/webhooks/create") {
    Json body{{"url", form["url"]}, {"accountId", caller.accountId}};
    if (!form["description"].empty()) body["description"] = form["description"];
    auto made = ctx.store.adminCreateWebhook(body);
    if (!made) return webhooksPage(ctx, res, s, made.error().status, "", "");
    return webhooksPage(ctx, res, s, 200, jsonString(*made, "secret"), "Endpoint added.");
  }
  if (path == "/app/webhooks/test") {
    const std::string& id = form["id"];
    // The test call takes the endpoint id without an account, so ownership has to be settled
    // before it.
    if (!ownsEndpoint(ctx, caller, id)) return refuse(res, 404, "No such endpoint.");
    auto queued = ctx.store.adminTestWebhook(id);
    return webhooksPage(ctx, res, s, 200, "", queued ? "Test event queued." : queued.error().message);
  }
  refuse(res, 404, "No such page.");
}

void serveGet(Context& ctx, const httplib::Request& req, httplib::Response& res, const Signed& s) {
  const Caller& caller = s.info.caller;
  const std::string& path = req.path;
  if (path == "/app" || path == "/app/" || path == "/app/phones")
    return sendPage(res, 200, s.frame("Phones", "phones"), phonesBody(ctx.store.listDevices(caller), s.info.csrf));
  if (path == "/app/keys") return keysPage(ctx, res, s, "");
  if (path == "/app/messages") {
    auto list = ctx.store.listMessages(caller, {{"limit", "50"}});
    return sendPage(res, 200, s.frame("Messages", "messages"), messagesBody(list ? *list : Json()));
  }
  if (path == "/app/webhooks") return webhooksPage(ctx, res, s, 200, "", "");
  if (path == "/app/webhooks/log") {
    const std::string id = req.get_param_value("id");
    // The id comes from the query string and the log is fetched by id alone, so this check keeps
    // one account from reading another's deliveries.
    if (!ownsEndpoint(ctx, caller, id)) return refuse(res, 404, "No such endpoint.");
    auto log = ctx.store.adminWebhookLog(id, {});
    return sendPage(res, 200, s.frame("Delivery log", "webhooks"), webhookLogBody(id, log ? *log : Json()));
  }
  refuse(res, 404, "No such page.");
}

}  // namespace

bool serveDashboard(Context& ctx, const httplib::Request& req, httplib::Response& res, RequestRecord& rec) {
  const std::string& path = req.path;
  if (path == "/" || path == "/dashboard" || path == "/dashboard/") {
    // Other methods on these paths are left to the caller, unlike under /app, where they are
    // answered with 405.
    if (req.method != "GET" && req.method != "HEAD") return false;
    redirect(res, "/app");
    return true;
  }
  // The slash matters: "/app/keys" belongs here, "/apple" does not.
  if (path != "/app" && !path.starts_with("/app/")) return false;
  rec.body.clear();  // sign-in forms carry API keys
  const bool post = req.method == "POST";
  if (!post && req.method != "GET" && req.method != "HEAD") {
    refuse(res, 405, "Not here.");
    return true;
  }
  // Must come before the session lookup, or visitors without a session would be redirected to this
  // page forever.
  if (path == "/app/signin") {
    if (post)
      signIn(ctx, req, res);
    else
      signInPage(ctx, req, res, 200, "");
    return true;
  }
  auto info = ctx.store.session(cookie(req, kSessionCookie));
  if (!info) {
    // A page view can be sent to sign-in, but a redirected POST would lose its form, so it is
    // refused instead.
    if (post)
      refuse(res, 403, "Sign in first.");
    else
      redirect(res, "/app/signin");
    return true;
  }
  Signed s{*info};
  if (post) {
    auto form = parseForm(req.body);
    if (!sameToken(form["csrf"], info->csrf)) {
      refuse(res, 403, "This form has expired. Reload the page and try again.");
      return true;
    }
    servePost(ctx, req, res, s, form);
  } else {
    serveGet(ctx, req, res, s);
  }
  return true;
}

}  // namespace server
