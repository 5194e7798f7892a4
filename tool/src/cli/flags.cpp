#include "cli/flags.h"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "cli/suggest.h"
#include "util/strings.h"

namespace qp {

void MultiFlag::set(const std::string& value) {
  for (const auto& piece : split(value, ',')) {
    std::string t = trim(piece);
    if (!t.empty()) values.push_back(t);
  }
}

std::string MultiFlag::text() const { return join(values, ","); }

void FlagSet::stringFlag(const std::string& name, std::string* target) { flags_[name] = {Flag::text, target}; }
void FlagSet::boolFlag(const std::string& name, bool* target) { flags_[name] = {Flag::boolean, target}; }
void FlagSet::intFlag(const std::string& name, long long* target) { flags_[name] = {Flag::integer, target}; }
void FlagSet::multiFlag(const std::string& name, MultiFlag* target) { flags_[name] = {Flag::multi, target}; }

namespace {

bool parseBoolText(const std::string& s, bool& out) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
    out = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    out = false;
    return true;
  }
  return false;
}

// Decimal integer with an optional sign: "" on success, else the reason.
std::string parseInt(const std::string& s, long long& out) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i >= s.size()) return "parse error";
  unsigned long long v = 0;
  bool overflow = false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return "parse error";
    if (v > (ULLONG_MAX - 9) / 10) overflow = true;
    if (!overflow) v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  unsigned long long limit = neg ? static_cast<unsigned long long>(LLONG_MAX) + 1 : LLONG_MAX;
  if (overflow || v > limit) return "value out of range";
  out = neg ? static_cast<long long>(0 - v) : static_cast<long long>(v);
  return "";
}

}  // namespace

FlagSet::Outcome FlagSet::parseFlags(const std::vector<std::string>& args, std::vector<std::string>& rest,
                                     std::string& message) {
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // a lone "--" ends the flags
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      message = fmt::format("bad flag syntax: {}", s);
      return Outcome::error;
    }
    ++i;
    bool hasValue = false;
    std::string value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      hasValue = true;
      name = name.substr(0, eq);
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "help" || name == "h") return Outcome::help;
      undefined_ = name;
      message = fmt::format("flag provided but not defined: -{}", name);
      return Outcome::error;
    }
    Flag& f = it->second;
    if (f.kind == Flag::boolean) {
      bool b = true;
      if (hasValue && !parseBoolText(value, b)) {
        message = fmt::format("invalid boolean value {} for -{}: parse error", quote(value), name);
        return Outcome::error;
      }
      *static_cast<bool*>(f.target) = b;
    } else {
      if (!hasValue) {
        if (i >= args.size()) {
          message = fmt::format("flag needs an argument: -{}", name);
          return Outcome::error;
        }
        value = args[i++];
      }
      if (f.kind == Flag::text) {
        *static_cast<std::string*>(f.target) = value;
      } else if (f.kind == Flag::multi) {
        static_cast<MultiFlag*>(f.target)->set(value);
      } else {
        long long v = 0;
        std::string why = parseInt(value, v);
        if (!why.empty()) {
          message = fmt::format("invalid value {} for flag -{}: {}", quote(value), name, why);
          return Outcome::error;
        }
        *static_cast<long long*>(f.target) = v;
      }
    }
    set_[name] = true;
  }
  rest.assign(args.begin() + static_cast<long>(i), args.end());
  return Outcome::ok;
}

std::optional<bool> FlagSet::boolValue(const std::string& name) const {
  auto it = flags_.find(name);
  if (it == flags_.end() || it->second.kind != Flag::boolean) return std::nullopt;
  return *static_cast<const bool*>(it->second.target);
}

std::vector<FlagSpec> FlagSet::specs() const {
  std::vector<FlagSpec> out;
  for (const auto& [name, flag] : flags_) out.push_back({.name = name, .takesValue = flag.kind != Flag::boolean});
  return out;
}

std::string FlagSet::suggestion() const {
  if (undefined_.empty()) return "";
  std::vector<std::string> names;
  for (const auto& [name, flag] : flags_) names.push_back(name);
  return closestName(undefined_, names);
}

std::unique_ptr<FlagSet> newFlags(const std::string& command) { return std::make_unique<FlagSet>(command); }

}  // namespace qp
