/*
 * Turns an argument list into a RunOptions by way of one flag interpreter. configPath first looks
 * for a settings file, applySettingsFile rewrites its JSON keys as flags and feeds them to
 * applyFlags, and then the command line goes through the same applyFlags onto the same object, so
 * it overrides the file and both share the range checks. Helpers return false with the message in
 * error, which parseRunOptions turns into an empty optional. The certificate and key are compared
 * last, because either one may come from either source.
 */
#include "options.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "json_util.h"

namespace server {
namespace {

// from_chars stops at the first character that is not part of the number, so comparing p with the
// end rejects "80x" as well as empty text. out may already hold a number outside the range when
// this returns false; callers use it only on true.
bool toInt(const std::string& s, long long lo, long long hi, long long& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && out >= lo && out <= hi;
}

// Webhook settings (the flags below begin "--webhook-").
bool isWebhookSwitch(const std::string& name) {
  // Names carry a single dash here because applyFlags has already removed the first of two.
  return name == "-webhook-allow-private" || name == "-webhook-allow-http-loopback";
}

// One webhook flag; value is read by need() unless the flag is a switch.
template <class Need>
bool applyWebhookFlag(WebhookOptions& w, const std::string& name, Need need, std::string& value, std::string& error) {
  // need is the lambda of applyFlags and value the variable it fills, so value means something
  // only after need() has returned true.
  long long n = 0;
  if (name == "-webhook-allow-private") {
    w.allowPrivate = true;
  } else if (name == "-webhook-allow-http-loopback") {
    w.allowHttpLoopback = true;
  } else if (name == "-webhook-timeout-ms") {
    if (!need()) return false;
    // The comma operator stores the message and then yields false; the same form is used for the
    // other errors here. The setting is assigned only after the check, so a bad value leaves the
    // old one.
    if (!toInt(value, 100, 600000, n)) return error = "--webhook-timeout-ms is 100 to 600000", false;
    w.timeoutMs = n;
  } else if (name == "-webhook-retry-schedule") {
    if (!need()) return false;
    auto schedule = parseRetrySchedule(value);
    if (!schedule) return error = "--webhook-retry-schedule is a list like 5s,5m,30m,2h", false;
    w.retryScheduleMs = *schedule;
  } else if (name == "-webhook-disable-after") {
    if (!need()) return false;
    if (!toInt(value, 1, 1000000, n)) return error = "--webhook-disable-after is 1 to 1000000", false;
    w.disableAfter = static_cast<int>(n);
  } else if (name == "-webhook-offline-seconds") {
    if (!need()) return false;
    if (!toInt(value, 1, 86400 * 30, n)) return error = "--webhook-offline-seconds is 1 to 2592000", false;
    w.offlineAfterSeconds = n;
  } else {
    // The name has one dash left, so another is put back for the message. applySettingsFile
    // recognises an unknown key by the words "unknown flag" at the start, so the two texts must
    // change together.
    error = "unknown flag: -" + name;
    return false;
  }
  return true;
}

// Flags that take no value.
bool isSwitch(const std::string& name) { return name == "-test-mode" || isWebhookSwitch(name); }

// Flags whose value is a path or an address, never a number in a settings file.
bool takesText(const std::string& name) {
  // Used only for the type check of settings. "listen" is absent on purpose of that check: it may
  // be a bare port, so both 8787 and "8787" pass.
  return name == "-data" || name == "-public-url" || name == "-admin-token-file" || name == "-port-file" ||
         name == "-tls-cert" || name == "-tls-key" || name == "-trusted-proxies";
}

// Applies flags in order, so a later one wins over an earlier one.
bool applyFlags(RunOptions& o, const std::vector<std::string>& args, std::string& error) {
  // need() also advances i when it consumes the following argument, so a value is not read again
  // as a flag.
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool hasValue = false;
    // Split at the first '=' only, so a value may contain more of them: "--data=a=b" gives the
    // value "a=b". An empty value after '=' still counts as given.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    // "--port" and "-port" both become "-port", the form all the comparisons below use.
    if (name.starts_with("--")) name = name.substr(1);
    auto need = [&]() -> bool {
      if (hasValue) return true;
      if (i + 1 >= args.size()) {
        error = "flag needs a value: " + args[i];
        return false;
      }
      value = args[++i];
      return true;
    };
    long long n = 0;
    // "--test-mode=false" is refused rather than read as off. Turning a switch off exists only in
    // the settings file, where false is skipped.
    if (isSwitch(name) && hasValue) {
      error = "--" + name.substr(1) + " takes no value";
      return false;
    }
    if (name == "-config") {
      // The value is consumed and dropped, so that the path is not taken for a flag of its own.
      if (!need()) return false;  // read before the other flags
    } else if (name == "-port") {
      if (!need()) return false;
      if (!toInt(value, 0, 65535, n)) return error = "--port is 0 to 65535", false;
      // The address is set as well as the port, so "--port" after "--listen" also undoes the
      // address given there.
      o.service.listenAddress = "127.0.0.1";
      o.service.port = static_cast<int>(n);
    } else if (name == "-listen") {
      if (!need()) return false;
      if (!parseListen(value, o.service.listenAddress, o.service.port))
        return error = "--listen is [ADDR:]PORT with a port of 0 to 65535", false;
    } else if (name == "-data") {
      if (!need()) return false;
      o.service.dataPath = value;
    } else if (name == "-public-url") {
      if (!need()) return false;
      if (!value.starts_with("http://") && !value.starts_with("https://"))
        return error = "--public-url starts with http:// or https://", false;
      while (value.ends_with('/')) value.pop_back();
      o.service.publicUrl = value;
    } else if (name == "-admin-token-file") {
      if (!need()) return false;
      o.adminTokenFile = value;
    } else if (name == "-tls-cert") {
      if (!need()) return false;
      o.service.tlsCertFile = value;
    } else if (name == "-tls-key") {
      if (!need()) return false;
      o.service.tlsKeyFile = value;
    } else if (name == "-trusted-proxies") {
      if (!need()) return false;
      std::string why;
      auto trusted = TrustedProxies::parse(value, why);
      if (!trusted) return error = "--trusted-proxies: " + why, false;
      o.service.trustedProxies = *trusted;
    } else if (name == "-test-mode") {
      o.service.testMode = true;
    } else if (name == "-port-file") {
      if (!need()) return false;
      o.portFile = value;
    } else if (name == "-keepalive-seconds") {
      if (!need()) return false;
      if (!toInt(value, 1, 3600, n)) return error = "--keepalive-seconds is 1 to 3600", false;
      o.service.keepaliveSeconds = static_cast<int>(n);
    } else if (name == "-lease-seconds") {
      if (!need()) return false;
      if (!toInt(value, 0, 86400 * 30, n)) return error = "--lease-seconds is 0 to 2592000", false;
      o.service.leaseSeconds = n;
    } else if (name == "-rate-texts-per-minute") {
      if (!need()) return false;
      if (!toInt(value, 0, 1000000, n)) return error = "--rate-texts-per-minute is 0 to 1000000", false;
      o.service.rateTextsPerMinute = n;
    } else if (name == "-rate-requests-per-second") {
      if (!need()) return false;
      if (!toInt(value, 0, 1000000, n)) return error = "--rate-requests-per-second is 0 to 1000000", false;
      o.service.rateRequestsPerSecond = n;
    } else if (name == "-retention-days") {
      if (!need()) return false;
      if (!toInt(value, 0, 36500, n)) return error = "--retention-days is 0 to 36500", false;
      o.service.retentionDays = n;
    } else if (name.starts_with("-webhook-")) {
      // need is passed by value, but it captures i and value by reference, so the copy still
      // advances this loop and fills this value.
      if (!applyWebhookFlag(o.service.webhooks, name, need, value, error)) return false;
    } else {
      error = "unknown flag: " + args[i];
      return false;
    }
  }
  return true;
}

// The value of --config, if given.
std::optional<std::string> configPath(const std::vector<std::string>& args) {
  // The last --config wins. One that ends the list without a value is passed over here and
  // reported by applyFlags as needing one.
  std::optional<std::string> path;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--config" && i + 1 < args.size())
      path = args[++i];
    else if (args[i].starts_with("--config="))
      path = args[i].substr(9);
  }
  return path;
}

// Each setting of the file is the flag of the same name ("public_url" is --public-url),
// so the file and the flags cannot drift apart.
bool applySettingsFile(RunOptions& o, const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) return error = "cannot read the settings file " + path, false;
  std::stringstream text;
  text << in.rdbuf();
  auto json = parseJsonLenient(text.str());
  if (!json || !json->is_object()) return error = "the settings file " + path + " is not a JSON object", false;
  for (auto it = json->begin(); it != json->end(); ++it) {
    const std::string& key = it.key();
    std::string flag = "--" + key;
    for (char& c : flag)
      if (c == '_') c = '-';
    const Json& v = it.value();
    // Must come before applyFlags, which would accept the flag and silently ignore its value.
    if (key == "config") {
      error = "a settings file cannot name another (\"config\" in " + path + ")";
      return false;
    }
    const std::string name = flag.substr(1);
    // A list is joined into the comma form of the flag: ["a","b"] becomes "a,b". A plain string
    // takes the general path below.
    if (name == "-trusted-proxies" && v.is_array()) {
      std::string joined;
      for (const Json& entry : v) {
        if (!entry.is_string()) return error = "setting \"" + key + "\" in " + path + " has the wrong type", false;
        joined += (joined.empty() ? "" : ",") + entry.get<std::string>();
      }
      std::string why;
      if (!applyFlags(o, {flag, joined}, why)) return error = "setting \"" + key + "\" in " + path + ": " + why, false;
      continue;
    }
    // A switch takes only a boolean, a path or address only a string, and the rest a string or an
    // integer, so 30 and "30" are equal but 1.5 is refused.
    const bool typeOk = isSwitch(name)    ? v.is_boolean()
                        : takesText(name) ? v.is_string()
                                          : v.is_string() || v.is_number_integer();
    std::vector<std::string> args{flag};
    if (!isSwitch(name)) {
      // A wrong type is reported below, once an unknown key has been ruled out.
      args.push_back(v.is_string()           ? v.get<std::string>()
                     : v.is_number_integer() ? std::to_string(v.get<std::int64_t>())
                                             : std::string());
    }
    // Tried on a copy first, so that an unknown key is named as such whatever its value.
    RunOptions scratch = o;
    std::string why;
    // Other errors of the trial run are ignored here, since a wrong type was passed as empty text
    // and would give a misleading range message. They are found again by the type check or the
    // real run below.
    if (!applyFlags(scratch, args, why) && why.starts_with("unknown flag")) {
      error = "unknown setting \"" + key + "\" in " + path;
      return false;
    }
    if (!typeOk) {
      error = "setting \"" + key + "\" in " + path + " has the wrong type";
      return false;
    }
    // Only switches can be boolean by now. They have no off form, so false is the same as leaving
    // the key out, and the flag on the command line can still turn it on.
    if (v.is_boolean() && !v.get<bool>()) continue;
    if (!applyFlags(o, args, why)) {
      error = "setting \"" + key + "\" in " + path + ": " + why;
      return false;
    }
  }
  return true;
}

}  // namespace

// Accepts "80", "host:80" and "[::1]:80". The outputs are written only when the whole text has
// passed, so a failure leaves the caller's address and port as they were. An address that is
// present but empty, as in ":80", fails.
bool parseListen(const std::string& text, std::string& address, int& port) {
  std::string addr = "127.0.0.1";
  std::string portText = text;
  if (text.starts_with('[')) {
    auto close = text.find("]:");
    if (close == std::string::npos) return false;
    // In "[::1]:80" the "]:" is at 4, so three characters from 1 give "::1" and the port starts at
    // 6.
    addr = text.substr(1, close - 1);
    portText = text.substr(close + 2);
  } else if (auto colon = text.rfind(':'); colon != std::string::npos) {
    addr = text.substr(0, colon);
    portText = text.substr(colon + 1);
    // The split was at the last colon, so "::1" would otherwise pass as address ":" with port 1.
    if (addr.find(':') != std::string::npos) return false;  // IPv6 needs brackets
  }
  long long n = 0;
  if (addr.empty() || !toInt(portText, 0, 65535, n)) return false;
  address = addr;
  port = static_cast<int>(n);
  return true;
}

// The file must be applied before the flags, as later values replace earlier ones. The in-memory
// default is set before both, so either can name a data file.
std::optional<RunOptions> parseRunOptions(const std::vector<std::string>& args, std::string& error) {
  RunOptions o;
  o.service.dataPath = ":memory:";
  if (auto path = configPath(args); path && !applySettingsFile(o, *path, error)) return std::nullopt;
  if (!applyFlags(o, args, error)) return std::nullopt;
  // The two differ in emptiness exactly when one of them is missing; both or neither is accepted.
  if (o.service.tlsCertFile.empty() != o.service.tlsKeyFile.empty()) {
    error = "--tls-cert and --tls-key go together";
    return std::nullopt;
  }
  return o;
}

}  // namespace server
