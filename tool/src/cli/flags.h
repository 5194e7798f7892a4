#pragma once
// The command-line flag parser: one or two dashes, "=value" or the next
// argument, true/false and integer flags; stops at the first non-flag and
// reports errors to its caller with fixed wording.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qp {

// A list that a flag may fill several times; each value is split at ",".
struct MultiFlag {
  std::vector<std::string> values;
  void set(const std::string& value);
  [[nodiscard]] std::string text() const;
};

// A defined flag as the manual pages and shell completions describe it.
struct FlagSpec {
  std::string name;
  bool takesValue = false;  // every kind but a boolean reads a value
};

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}
  void stringFlag(const std::string& name, std::string* target);
  void boolFlag(const std::string& name, bool* target);
  void intFlag(const std::string& name, long long* target);
  void multiFlag(const std::string& name, MultiFlag* target);
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] bool isSet(const std::string& name) const { return set_.count(name) > 0; }
  // A boolean flag's value; nullopt when no such flag is defined.
  [[nodiscard]] std::optional<bool> boolValue(const std::string& name) const;
  // The defined flags, by name.
  [[nodiscard]] std::vector<FlagSpec> specs() const;

  enum class Outcome { ok, help, error };
  // Parses flags from the front of args; rest receives what follows them.
  Outcome parseFlags(const std::vector<std::string>& args, std::vector<std::string>& rest, std::string& message);
  // The defined flag closest to the last undefined one parsed ("did you
  // mean"), empty when none is close.
  [[nodiscard]] std::string suggestion() const;

 private:
  struct Flag {
    enum Kind { text, boolean, integer, multi } kind;
    void* target;
  };
  std::string name_;
  std::map<std::string, Flag> flags_;
  std::map<std::string, bool> set_;
  std::string undefined_;
};

[[nodiscard]] std::unique_ptr<FlagSet> newFlags(const std::string& command);

}  // namespace qp
