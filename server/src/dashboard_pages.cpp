/*
 * Builds the HTML body of each dashboard page from the JSON it is given; nothing here reads the
 * store or writes a response. The small readers at the top turn missing or wrongly typed fields
 * into blanks, false or an empty list, so an incomplete reply still gives a page. Text from the
 * JSON is passed through h on its way into the markup, except for what goes to buttonForm, which
 * escapes its own arguments. The bodies that hold forms take the CSRF token and put it into every
 * form.
 */
#include "dashboard_pages.h"

#include "dashboard_html.h"

namespace server::dash {

namespace {

std::string str(const Json& obj, const char* key, const std::string& fallback = "") {
  return jsonString(obj, key, fallback);
}

// Only whole numbers count; a missing field, a fraction or a number held as text gives an empty
// string, which shows as an empty cell rather than a false 0.
std::string num(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_number_integer() ? std::to_string(it->get<std::int64_t>()) : std::string();
}

// Missing or not a boolean reads as false, so a device or endpoint without "enabled" is shown as
// off.
bool flag(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// Returns a reference into reply, which must therefore outlive the result. The fallback list is
// static so that its reference stays valid after the call.
const Json& listOf(const Json& reply, const char* key) {
  static const Json empty = Json::array();
  auto it = reply.find(key);
  return it != reply.end() && it->is_array() ? *it : empty;
}

// max counts bytes, not characters, and the ellipsis comes on top of it. With "aé" (61 C3 A9) and
// max 2, text[2] is A9, a continuation byte, so cut steps back to 1, where C3 starts the
// character; the result is "a…".
std::string shorten(const std::string& text, std::size_t max) {
  if (text.size() <= max) return text;
  // text is longer than max here, so text[cut] is a valid byte: the first one that would be
  // dropped.
  std::size_t cut = max;
  // Do not split a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "…";
}

}  // namespace

// The form carries a CSRF token although nobody is signed in yet. After a failed try the problem
// is shown, but the key that was typed is not put back into the field.
std::string signInBody(const std::string& csrf, const std::string& problem) {
  std::string b = "<h1>Sign in</h1><div class=\"card\">";
  if (!problem.empty()) b += "<p class=\"err\" id=\"problem\">" + h(problem) + "</p>";
  b += "<form method=\"post\" action=\"/app/signin\">" + csrfField(csrf) +
       "<p><label for=\"key\">API key</label><br><input type=\"password\" id=\"key\" name=\"key\" "
       "autocomplete=\"off\" required> <button id=\"signin\">Sign in</button></p></form>"
       "<p class=\"note\">Paste an API key of your account once; this browser then stays signed in for 12 "
       "hours or until the key is revoked.</p></div>";
  return b;
}

std::string phonesBody(const Json& devices, const std::string& csrf) {
  std::string b = "<h1>Phones</h1><div class=\"card\">" + buttonForm("/app/phones/add", csrf, "Add phone") +
                  " <span class=\"note\">iPhone + Mac relay: pair a Mac that sends with your number.</span></div>";
  const Json& list = listOf(devices, "devices");
  // Returns before the table is opened, so an account without phones gets one line instead of an
  // empty table.
  if (list.empty()) return b + "<p id=\"no-devices\">No phones yet.</p>";
  b += "<table id=\"devices\"><tr><th>Name</th><th>Kind</th><th>State</th><th>Last check-in</th><th>Queued</th></tr>";
  for (const auto& d : list) {
    // Being turned off outranks being online: a connected phone with enabled false shows "turned
    // off". The result is fixed markup without any data in it, so it goes into the row unescaped.
    std::string state = !flag(d, "enabled") ? "<span class=\"off\">turned off</span>"
                        : flag(d, "online") ? "<span class=\"ok\">online</span>"
                                            : "<span class=\"off\">offline</span>";
    // "never" is the fallback for a phone whose record holds no check-in time.
    b += "<tr class=\"device\"><td class=\"name\">" + h(str(d, "name")) + "</td><td>" + h(str(d, "platform")) + " " +
         h(str(d, "mode")) + "</td><td>" + state + "</td><td>" + h(str(d, "lastSeenAt", "never")) + "</td><td>" +
         h(num(d, "queued")) + "</td></tr>";
  }
  return b + "</table>";
}

std::string pairCodeBody(const Json& code, const std::string& serverUrl) {
  const std::string c = str(code, "code");
  // Both values are URL-encoded because the server address has characters of its own, such as ":"
  // and "/", which become "%3A" and "%2F". The finished link is then escaped again for the href,
  // where its & is written as "&amp;" and the browser turns it back.
  const std::string link = "quillpost-mac://pair?code=" + urlEncode(c) + "&server=" + urlEncode(serverUrl);
  return "<h1>Add phone</h1><div class=\"card\"><h2>iPhone + Mac relay</h2>"
         "<p>On the Mac that shares your iPhone's number, open Quillpost and pair with this code:</p>"
         "<p><span class=\"code\" id=\"pair-code\">" +
         h(c) + "</span></p><p><a class=\"btn\" id=\"open-link\" href=\"" + h(link) +
         "\">Open in Quillpost</a></p><p class=\"note\">Or in a terminal: <code>quillpost relay pair " + h(c) +
         " --server " + h(serverUrl) + "</code></p><p class=\"note\">The code works once, until " +
         h(str(code, "expiresAt")) + ".</p></div><p><a href=\"/app/phones\">Back to Phones</a></p>";
}

// newKey is the full key and is put on the page only when the caller passes it; the rows below
// show just the stored prefix.
std::string keysBody(const Json& keys, const std::string& csrf, const std::string& newKey) {
  std::string b = "<h1>API keys</h1>";
  if (!newKey.empty())
    b += "<div class=\"card\"><p>Your new key. Copy it now: it is not shown again.</p><p><span class=\"secret\" "
         "id=\"new-key\">" +
         h(newKey) + "</span></p></div>";
  b += "<div class=\"card\">" + buttonForm("/app/keys/create", csrf, "Create key") +
       " <span class=\"note\">For <code>quillpost login</code> and the API.</span></div>";
  b += "<table id=\"keys\"><tr><th>Key</th><th>Created</th><th>State</th><th></th></tr>";
  for (const auto& k : listOf(keys, "keys")) {
    // A key is revoked when revokedAt holds text; absent or null means active. contains has to
    // come first, because reading an absent key from a const Json with [] is not allowed.
    const bool revoked = k.contains("revokedAt") && k["revokedAt"].is_string();
    // The row's data-id and the hidden field of the Revoke button carry the same number. A revoked
    // key gets no button.
    b += "<tr class=\"key\" data-id=\"" + h(num(k, "id")) + "\"><td><code>" + h(str(k, "prefix")) +
         "…</code></td><td>" + h(str(k, "createdAt")) + "</td><td>" +
         (revoked ? "<span class=\"off\">revoked " + h(str(k, "revokedAt")) + "</span>"
                  : std::string("<span class=\"ok\">active</span>")) +
         "</td><td>" +
         (revoked ? std::string() : buttonForm("/app/keys/revoke", csrf, "Revoke", {{"id", num(k, "id")}}, "danger")) +
         "</td></tr>";
  }
  return b + "</table>";
}

std::string messagesBody(const Json& messages) {
  const Json& list = listOf(messages, "messages");
  std::string b = "<h1>Messages</h1>";
  if (list.empty()) return b + "<p>No messages yet.</p>";
  b += "<table id=\"messages\"><tr><th>When</th><th></th><th>Contact</th><th>Text</th><th>Status</th></tr>";
  for (const auto& m : list) {
    // Any direction other than "inbound" is shown as "out". The text is shortened before it is
    // escaped: the other way round, the cut could fall inside an entity such as "&amp;", and the
    // entities would use up part of the 120 bytes.
    b += "<tr><td>" + h(str(m, "createdAt")) + "</td><td>" + (str(m, "direction") == "inbound" ? "in" : "out") +
         "</td><td>" + h(str(m, "contact")) + "</td><td>" + h(shorten(str(m, "text"), 120)) + "</td><td>" +
         h(str(m, "status")) + "</td></tr>";
  }
  return b + "</table>";
}

// newSecret and notice are each shown only when not empty, so the plain list passes both as empty
// strings. The secret's card stands above the list and does not depend on it, so it appears even
// when no endpoints are given.
std::string webhooksBody(const Json& endpoints, const std::string& csrf, const std::string& newSecret,
                         const std::string& notice) {
  std::string b = "<h1>Webhooks</h1>";
  if (!notice.empty()) b += "<p class=\"ok\" id=\"notice\">" + h(notice) + "</p>";
  if (!newSecret.empty())
    b += "<div class=\"card\"><p>The endpoint's signing secret. Copy it now: it is not shown again.</p><p><span "
         "class=\"secret\" id=\"new-secret\">" +
         h(newSecret) + "</span></p></div>";
  b += "<div class=\"card\"><form method=\"post\" action=\"/app/webhooks/create\">" + csrfField(csrf) +
       "<p><input type=\"url\" name=\"url\" placeholder=\"https://example.com/hooks/quillpost\" required> "
       "<input type=\"text\" name=\"description\" placeholder=\"Description (optional)\"> "
       "<button>Add endpoint</button></p></form><p class=\"note\">Every event is sent, signed with the "
       "endpoint's secret.</p></div>";
  const Json& list = listOf(endpoints, "endpoints");
  if (list.empty()) return b + "<p>No endpoints yet.</p>";
  b += "<table id=\"endpoints\"><tr><th>URL</th><th>State</th><th>Failures</th><th>Waiting</th><th></th></tr>";
  for (const auto& e : list) {
    // The id is used in two ways below. In the link it is a query value inside an attribute, so it
    // is URL-encoded and then escaped; for the test button it is passed as it is, because
    // buttonForm escapes it.
    const std::string id = str(e, "id");
    // The reason comes from the data and is escaped here, since state goes into the row as
    // finished markup. An endpoint that is off without a reason just shows "off".
    std::string state = flag(e, "enabled") ? "<span class=\"ok\">on</span>"
                                           : "<span class=\"off\">off " + h(str(e, "disabledReason")) + "</span>";
    b += "<tr><td>" + h(str(e, "url")) + "<br><span class=\"note\">" + h(str(e, "description")) + "</span></td><td>" +
         state + "</td><td>" + h(num(e, "failures")) + "</td><td>" + h(num(e, "pending")) +
         "</td><td><a href=\"/app/webhooks/log?id=" + h(urlEncode(id)) + "\">Delivery log</a> " +
         buttonForm("/app/webhooks/test", csrf, "Send test", {{"id", id}}) + "</td></tr>";
  }
  return b + "</table>";
}

// The endpoint id is shown as given and is not looked up, so the heading appears even when the log
// is empty.
std::string webhookLogBody(const std::string& endpointId, const Json& log) {
  std::string b = "<h1>Delivery log</h1><p class=\"note\">" + h(endpointId) + "</p>";
  const Json& list = listOf(log, "log");
  if (list.empty()) return b + "<p>Nothing delivered yet.</p><p><a href=\"/app/webhooks\">Back</a></p>";
  b += "<table><tr><th>When</th><th>Event</th><th>Try</th><th>Outcome</th><th>HTTP</th><th>Time</th></tr>";
  for (const auto& e : list) {
    // One row for each entry, in the order of the list. The error line is added only when the
    // entry has that field, and the HTTP cell stays empty when there is no whole-number status.
    b += "<tr><td>" + h(str(e, "at")) + "</td><td>" + h(str(e, "type")) + "<br><span class=\"note\">" +
         h(str(e, "webhookId")) + "</span></td><td>" + h(num(e, "attempt")) + "</td><td>" + h(str(e, "outcome")) +
         (e.contains("error") ? "<br><span class=\"note\">" + h(str(e, "error")) + "</span>" : std::string()) +
         "</td><td>" + h(num(e, "httpStatus")) + "</td><td>" + h(num(e, "durationMs")) + " ms</td></tr>";
  }
  return b + "</table><p><a href=\"/app/webhooks\">Back</a></p>";
}

}  // namespace server::dash
