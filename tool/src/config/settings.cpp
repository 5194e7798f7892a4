#include "config/settings.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "config/build_settings.h"
#include "config/private_json.h"
#include "util/atomic_file.h"
#include "util/strings.h"
#include "util/timefmt.h"

namespace qp {

Json toJson(const CLIConfig& c) {
  Json j = Json::object();
  j["server"] = c.Server;
  j["apiKey"] = c.APIKey;
  return j;
}

CLIConfig cliConfigFromJson(const Json& j) { return {jsonString(j, "server"), jsonString(j, "apiKey")}; }

const JsonShape& cliConfigShape() {
  static const JsonShape shape = shapeObject({{"server", shapeText()}, {"apiKey", shapeText()}});
  return shape;
}

namespace {

std::string stripTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

struct UrlParts {
  std::string scheme, host;
  bool ok = false;
};

// URL parsing through libcurl's parser.
UrlParts parseUrl(const std::string& text) {
  UrlParts out;
  CURLU* u = curl_url();
  if (u == nullptr) return out;
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr && host[0] != '\0') {
      out.scheme = toLower(scheme);
      out.host = host;
      if (curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK && port != nullptr) {
        out.host += std::string(":") + port;
      }
      out.ok = true;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

std::string hostName(const std::string& hostWithPort) {
  if (!hostWithPort.empty() && hostWithPort[0] == '[') {
    auto close = hostWithPort.find(']');
    return hostWithPort.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  auto colon = hostWithPort.rfind(':');
  return colon == std::string::npos ? hostWithPort : hostWithPort.substr(0, colon);
}

}  // namespace

std::string currentServer(const std::string& address) {
  std::string norm = toLower(stripTrailingSlashes(trim(address)));
  if (norm == toLower(stripTrailingSlashes(kLegacyServer)) || norm == toLower(stripTrailingSlashes(kFerrylinkServer))) {
    return kDefaultServer;
  }
  return address;
}

Result<std::string> normalizeServer(const std::string& address) {
  std::string s = trim(address);
  if (s.empty()) return std::string(kDefaultServer);
  if (s.find("://") == std::string::npos) s = "https://" + s;
  // "http:///x" has no host; the parser would take "x" for one.
  std::string_view afterScheme = std::string_view(s).substr(s.find("://") + 3);
  bool noAuthority = afterScheme.empty() || afterScheme.find_first_of("/?#") == 0;
  UrlParts u = noAuthority ? UrlParts{} : parseUrl(s);
  if (!u.ok) return fail(fmt::format("{} is not a server address. Use something like {}", quote(s), kDefaultServer));
  if (u.scheme == "https") return "https://" + u.host;
  if (u.scheme == "http") {
    std::string name = toLower(hostName(u.host));
    if (name == "localhost" || name == "127.0.0.1" || name == "::1" || endsWith(name, ".localhost")) {
      return "http://" + u.host;
    }
    return fail(fmt::format("use https for {}; plain http is only allowed for a server on this Mac", u.host));
  }
  return fail(fmt::format("{} must start with https://", quote(s)));
}

Result<CLIConfig> readCLIConfig(const Env& env) {
  auto j = readPrivateJSON(env.cliConfigPath(), cliConfigShape());
  if (!j) {
    if (isKind(j.error(), ErrorKind::notFound)) return CLIConfig{};
    return unexpected(j.error());
  }
  return cliConfigFromJson(*j);
}

Status saveCLIConfig(const Env& env, const CLIConfig& c) { return writePrivateJSON(env.cliConfigPath(), toJson(c)); }

bool keyFitsAHeader(std::string_view key) {
  for (size_t i = 0; i < key.size(); ++i) {
    auto c = static_cast<unsigned char>(key[i]);
    if (c <= 0x20 || c == 0x7f) return false;
    auto next = i + 1 < key.size() ? static_cast<unsigned char>(key[i + 1]) : 0;
    if (c == 0xC2 && next >= 0x80 && next <= 0xA0) return false;  // C1 controls and no-break space
    if (c == 0xE2 && next == 0x80 && i + 2 < key.size()) {
      auto third = static_cast<unsigned char>(key[i + 2]);
      if (third == 0xA8 || third == 0xA9) return false;  // line and paragraph separators
    }
  }
  return true;
}

Result<LoadedCLIConfig> loadCLIConfig(const Env& env, const std::string& serverFlag, LoadedCLIConfig* rawOnError) {
  LoadedCLIConfig out;
  auto j = readPrivateJSON(env.cliConfigPath(), cliConfigShape());
  if (!j && !isKind(j.error(), ErrorKind::notFound)) return unexpected(j.error());
  CLIConfig saved = j ? cliConfigFromJson(*j) : CLIConfig{};
  out.Server = currentServer(saved.Server);
  out.APIKey = saved.APIKey;
  out.ServerSource = "config.json";
  if (!out.APIKey.empty()) out.APIKeySource = "config.json";
  if (std::string k = trim(getEnv("QUILLPOST_API_KEY")); !k.empty()) {
    out.APIKey = k;
    out.APIKeySource = "QUILLPOST_API_KEY";
  }
  if (std::string s = trim(getEnv("QUILLPOST_SERVER")); !s.empty()) {
    out.Server = s;
    out.ServerSource = "QUILLPOST_SERVER";
  }
  if (!serverFlag.empty()) {
    out.Server = serverFlag;
    out.ServerSource = "--server";
  }
  if (out.Server.empty()) {
    out.Server = kDefaultServer;
    out.ServerSource = "default";
  }
  bool fromEnv = out.ServerSource == "QUILLPOST_SERVER";
  auto norm = normalizeServer(out.Server);
  if (!norm) {
    if (rawOnError) *rawOnError = out;
    return unexpected(fromEnv ? wrap("QUILLPOST_SERVER", norm.error()) : norm.error());
  }
  out.Server = *norm;
  return out;
}

Result<std::vector<std::string>> migrateLegacyConfig(const Env& env, std::vector<std::string>* movedOnError) {
  std::vector<std::string> moved;
  if (!env.defaultConfigDir) return moved;
  std::string marker = env.ConfigDir + "/.migrated-from-ferrylink";
  struct stat st{};
  if (stat(marker.c_str(), &st) == 0) return moved;
  std::string from = env.legacyConfigDir();
  if (stat(from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return moved;
  auto failWith = [&](Error e) -> Result<std::vector<std::string>> {
    if (movedOnError) *movedOnError = moved;
    return unexpected(std::move(e));
  };
  for (const char* name : {"config.json", "relay.json", "relay-state.json"}) {
    std::string dst = env.ConfigDir + "/" + name;
    if (stat(dst.c_str(), &st) == 0) continue;
    std::string src = from + "/" + name;
    auto bytes = readWholeFile(src, kMaxPrivateFileBytes);
    if (!bytes) {
      if (isKind(bytes.error(), ErrorKind::notFound)) continue;
      return failWith(wrap(fmt::format("reading {}", src), bytes.error()));
    }
    auto j = parseJson(*bytes);
    if (!j || !j->is_object()) {
      return failWith(wrap(fmt::format("{} is not valid JSON", src), j ? makeError("not an object") : j.error()));
    }
    if (auto it = j->find("server"); it != j->end() && it->is_string()) {
      if (stripTrailingSlashes(it->get<std::string>()) == stripTrailingSlashes(kFerrylinkServer)) {
        *it = kDefaultServer;
      }
    }
    if (auto w = writePrivateJSON(dst, *j); !w) return failWith(w.error());
    moved.emplace_back(name);
  }
  Json m = Json::object();
  m["at"] = isoSeconds(nowTime());
  m["files"] = moved;
  m["from"] = from;
  if (auto w = writePrivateJSON(marker, m); !w) return failWith(w.error());
  return moved;
}

}  // namespace qp
