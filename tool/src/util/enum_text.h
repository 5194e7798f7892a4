#pragma once
// States that are written as text in files, JSON and events. Each enum has one
// table of names, EnumText<E>::names, and the two functions below are the only
// way between the enum and its text; inside the program states stay typed.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qp {

// Specialised for every enum that is written as text:
//   template <> struct EnumText<E> { static constexpr std::array<std::pair<E, std::string_view>, N> names{...}; };
// A value missing from the table (an enum's `unknown`) has no text of its own.
template <typename E>
struct EnumText;

template <typename E>
[[nodiscard]] constexpr std::string_view toText(E value) {
  for (const auto& [v, name] : EnumText<E>::names) {
    if (v == value) return name;
  }
  return {};
}

template <typename E>
[[nodiscard]] constexpr std::optional<E> fromText(std::string_view text) {
  for (const auto& [v, name] : EnumText<E>::names) {
    if (name == text) return v;
  }
  return std::nullopt;
}

// A state as read from a file or the wire: one of the enum's values, or
// `unknown` together with the text as it came, so that a file written by
// another version reads and is written back unchanged.
template <typename E>
class Named {
 public:
  constexpr Named() = default;
  constexpr Named(E value) : value_(value) {}  // NOLINT(google-explicit-constructor): a state is its name

  [[nodiscard]] static Named read(std::string_view text) {
    Named n;
    if (auto v = fromText<E>(text))
      n.value_ = *v;
    else
      n.other_ = text;
    return n;
  }

  [[nodiscard]] constexpr E value() const { return value_; }
  // The text to write: the value's name, or the text read for an unknown one.
  [[nodiscard]] std::string text() const {
    std::string_view name = toText(value_);
    return name.empty() ? other_ : std::string(name);
  }

  friend constexpr bool operator==(const Named& a, E b) { return a.value_ == b; }
  bool operator==(const Named&) const = default;

 private:
  E value_ = E::unknown;
  std::string other_;
};

}  // namespace qp
