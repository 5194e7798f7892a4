/*
 * Decides whether and how a redirected request is sent on. nextHop() reduces the old and the new
 * URL to their origins, refuses by scheme, works out the method and body of the next request, and
 * only then checks whether that request may leave the origin. URL parsing is left to libcurl's URL
 * API.
 */
#include "api/redirect.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include "util/escape.h"
#include "util/strings.h"

namespace qp {
namespace {

// libcurl allocates the string, so it is copied and released here; a part the URL lacks gives an
// empty string.
std::string urlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* s = nullptr;
  std::string out;
  if (curl_url_get(u, part, &s, flags) == CURLUE_OK && s != nullptr) out = s;
  curl_free(s);
  return out;
}

std::string schemeOf(const std::string& origin) { return origin.substr(0, origin.find(':')); }

// The origin as people write it: the port only when the URL names one.
std::string shownOrigin(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return {};
  std::string shown;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    shown = toLower(urlPart(u, CURLUPART_SCHEME)) + "://" + urlPart(u, CURLUPART_HOST);
    if (std::string port = urlPart(u, CURLUPART_PORT); !port.empty()) shown += ":" + port;
  }
  curl_url_cleanup(u);
  return shown;
}

}  // namespace

std::string originOf(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return {};
  std::string origin;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    std::string scheme = toLower(urlPart(u, CURLUPART_SCHEME));
    std::string host = toLower(urlPart(u, CURLUPART_HOST));
    // With the default port filled in, an https URL without a port and one naming 443 have the
    // same origin.
    std::string port = urlPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if ((scheme == "http" || scheme == "https") && !host.empty() && !port.empty()) {
      origin = scheme + "://" + host + ":" + port;
    }
  }
  curl_url_cleanup(u);
  return origin;
}

Result<Hop> nextHop(const Hop& from, long status, const std::string& target) {
  std::string fromOrigin = originOf(from.url);
  std::string toOrigin = originOf(target);
  auto refuse = [&] {
    return fail(fmt::format("the server at {} redirected to {}; not following it",
                            escapeControls(shownOrigin(from.url)), escapeControls(target)));
  };
  if (toOrigin.empty()) return refuse();
  if (schemeOf(fromOrigin) == "https" && schemeOf(toOrigin) != "https") return refuse();

  Hop next{target, from.method, from.withBody};
  bool asGet = (status == 303 && from.method != "HEAD") || ((status == 301 || status == 302) && from.method == "POST");
  if (asGet) {
    next.method = "GET";
    next.withBody = false;
  }
  // A method other than GET or HEAD counts as carrying a body even without one, so a PUT
  // redirected by 301 to another port is refused.
  bool carriesBody = next.withBody || (next.method != "GET" && next.method != "HEAD");
  if (carriesBody && toOrigin != fromOrigin) return refuse();
  return next;
}

}  // namespace qp
