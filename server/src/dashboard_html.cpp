/*
 * Turns text into HTML, URLs and response headers for the dashboard, and turns form bodies and
 * Cookie headers back into text. Escaping happens where text enters markup: h guards element text
 * and attributes, and buttonForm and csrfField call it themselves. sendPage is the exception for
 * its body argument, which goes in as finished HTML, so whoever builds it must have escaped it
 * already. sendPage and redirect both set the security headers, and a page's style block works
 * only because it carries the same nonce as its header.
 */
#include "dashboard_html.h"

#include "secrets.h"

namespace server::dash {

namespace {

// Gives -1 for anything but a hex digit, which formDecode uses to tell an escape from a plain
// percent sign.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "a%2Bb+c" becomes "a+b c": 2 * 16 + 11 is 43, the plus sign, and the bare plus is a space. A
// percent sign without two hex digits after it stays as it is, so "100%" comes through unchanged.
std::string formDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The policy starts from nothing: no scripts, no outside images, and no styles except the block
// with this nonce, which rules out style attributes as well. A page that needs more has to have it
// allowed here first. no-store matters because some pages show a secret once.
void securityHeaders(httplib::Response& res, const std::string& nonce) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; style-src 'nonce-" + nonce +
                     "'; img-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
}

constexpr const char kStyle[] = R"css(
body{font:15px/1.45 -apple-system,system-ui,sans-serif;margin:0;color:#1d1d1f;background:#f5f5f7}
header{background:#1d1d1f;color:#fff;padding:10px 24px;display:flex;gap:20px;align-items:center}
header b{margin-right:12px}header a{color:#ccc;text-decoration:none}header a.on{color:#fff;font-weight:600}
header .who{margin-left:auto;color:#aaa;font-size:13px}header form{display:inline}
main{max-width:960px;margin:24px auto;padding:0 24px}
table{border-collapse:collapse;width:100%;background:#fff;border-radius:8px}
th,td{text-align:left;padding:8px 10px;border-bottom:1px solid #e5e5ea;vertical-align:top}
th{font-size:12px;text-transform:uppercase;color:#6e6e73}
.card{background:#fff;border-radius:10px;padding:16px 20px;margin:16px 0;box-shadow:0 1px 2px #0001}
.secret,.code{font:600 20px ui-monospace,Menlo,monospace;background:#f0f0f5;padding:6px 10px;border-radius:6px;
word-break:break-all;display:inline-block}
.note{color:#6e6e73;font-size:13px}.ok{color:#248a3d}.off{color:#8e8e93}.err{color:#d70015}
button,.btn{background:#0071e3;color:#fff;border:0;border-radius:6px;padding:6px 12px;font-size:14px;cursor:pointer;
text-decoration:none;display:inline-block}
button.danger{background:#d70015}button.quiet{background:#8e8e93}
input[type=text],input[type=password],input[type=url]{padding:6px 8px;width:320px;border:1px solid #c7c7cc;border-radius:6px}
form.inline{display:inline}
)css";

}  // namespace

// One pass over the input, so the ampersands it adds are not escaped again; calling it twice on
// the same text would show the entities to the reader. Bytes of UTF-8 sequences pass through
// untouched.
std::string h(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string urlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: as a negative char, the shift below would index outside kHex. Each
  // byte of a UTF-8 character is encoded by itself, so C3 A9 becomes "%C3%A9". A space becomes
  // "%20", not a plus.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Splits first and decodes afterwards, so an encoded & or = stays inside its value:
// "a=1&b=x%3Dy&a=2" gives a "1" and b "x=y". A name without = gets an empty value.
std::map<std::string, std::string> parseForm(std::string_view body) {
  std::map<std::string, std::string> out;
  while (!body.empty()) {
    auto amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    auto eq = pair.find('=');
    std::string name = formDecode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : formDecode(pair.substr(eq + 1));
    // emplace does nothing when the name is already there, which is what keeps the first value.
    out.emplace(std::move(name), std::move(value));
  }
  return out;
}

std::string cookie(const httplib::Request& req, std::string_view name) {
  // A request may carry more than one Cookie header, so all are searched and the first match wins.
  for (auto [it, end] = req.headers.equal_range("Cookie"); it != end; ++it) {
    std::string_view rest = it->second;
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string_view part = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      auto eq = part.find('=');
      // Only the first = separates name and value, so "sid=x=y" gives "x=y". The name must match
      // exactly, and the value is returned without decoding.
      if (eq != std::string_view::npos && part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
    }
  }
  return {};
}

void sendPage(httplib::Response& res, int status, const Frame& frame, const std::string& body) {
  // Made anew for each page and used twice, in the policy header and in the style tag; if the two
  // differed the browser would drop the styles.
  const std::string nonce = randomId("", 22);
  securityHeaders(res, nonce);
  std::string page =
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<title>" +
      h(frame.title) + " · Quillpost</title><style nonce=\"" + nonce + "\">" + kStyle +
      "</style></head><body>\n<header><b>Quillpost</b>";
  // Without an account the page has neither navigation nor a sign-out form, and frame.active and
  // frame.csrf go unused.
  if (!frame.account.empty()) {
    static constexpr std::pair<const char*, const char*> kNav[] = {
        {"phones", "Phones"}, {"keys", "API keys"}, {"messages", "Messages"}, {"webhooks", "Webhooks"}};
    for (auto [id, label] : kNav)
      page += std::string("<a href=\"/app/") + id + "\"" + (frame.active == id ? " class=\"on\"" : "") + ">" + label +
              "</a>";
    page += "<span class=\"who\">" + h(frame.account) + " " +
            buttonForm("/app/signout", frame.csrf, "Sign out", {}, "quiet") + "</span>";
  }
  page += "</header>\n<main>\n" + body + "\n</main></body></html>\n";
  res.status = status;
  res.set_content(page, "text/html; charset=utf-8");
}

// 303 makes the browser fetch the new path with GET, so reloading after a form post does not send
// the form again. The path goes into the header as given, so values in it must be encoded
// beforehand. The nonce matches nothing, as there is no body.
void redirect(httplib::Response& res, const std::string& path) {
  securityHeaders(res, randomId("", 22));
  res.status = 303;
  res.set_header("Location", path);
  res.set_content("", "text/plain");
}

std::string csrfField(const std::string& csrf) {
  return "<input type=\"hidden\" name=\"csrf\" value=\"" + h(csrf) + "\">";
}

// All arguments are plain text and are escaped here; escaping them beforehand would double it. The
// hidden fields come out in name order, one value per name.
std::string buttonForm(const std::string& action, const std::string& csrf, const std::string& label,
                       const std::map<std::string, std::string>& hidden, const std::string& cls) {
  std::string f = "<form class=\"inline\" method=\"post\" action=\"" + h(action) + "\">" + csrfField(csrf);
  for (const auto& [name, value] : hidden)
    f += "<input type=\"hidden\" name=\"" + h(name) + "\" value=\"" + h(value) + "\">";
  f += "<button" + (cls.empty() ? std::string() : " class=\"" + h(cls) + "\"") + ">" + h(label) + "</button></form>";
  return f;
}

}  // namespace server::dash
