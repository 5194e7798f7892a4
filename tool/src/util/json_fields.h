#pragma once
// Records described once. A record's `fields(v, r)` names each member with its
// key, in the order it is written, and how it is written; the same
// description drives the writer and the readers:
//
//   template <typename V, RecordOf<Device> R>
//   void fields(V& v, R& r) {
//     v.text("id", r.ID);
//     v.text("model", r.Model, Omit::whenEmpty);
//   }
//
// nlohmann's NLOHMANN_DEFINE_TYPE_* macros do not fit our records: they write
// every member where ours leave empty ones out, throw on a member of another
// type where ours report it (strict) or pass it over (lenient), and know no
// exact-integer rule, null-as-empty or kept unknown states.
//
// Two ways of reading. Strict, for the server's replies: unknown keys are
// skipped, null leaves a member as it is, and a member of another type makes
// the record unreadable. Lenient, for our own files after their shape was
// checked: anything of another type leaves the member as it is, and a list
// keeps only the elements of the right type.

#include <fmt/format.h>

#include <concepts>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "util/enum_text.h"
#include "util/error.h"
#include "util/json.h"

namespace qp {

// When a member is left out of what is written: never, or when it is empty
// ("", 0, false, an empty list, a null or empty object).
enum class Omit { never, whenEmpty };

// How a nested record is read: like its parent, or always leniently (a
// settings record whose members the server may add to or change in type).
enum class Nested { asParent, lenient };

// A free-form object as a decoder of maps re-encodes it: keys ascending at every level.
[[nodiscard]] Json sortedKeys(const Json& value);

// For a description that serves both directions: R is T, or const T when writing.
template <typename R, typename T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

namespace json_fields_detail {
template <typename T>
struct IsNamed : std::false_type {};
template <typename E>
struct IsNamed<Named<E>> : std::true_type {};

template <typename T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

[[nodiscard]] inline bool emptyObject(const Json& v) { return v.is_null() || (v.is_object() && v.empty()); }
}  // namespace json_fields_detail

class JsonFieldWriter {
 public:
  explicit JsonFieldWriter(Json& out) : out_(out) {}

  void text(const char* key, const std::string& v, Omit omit = Omit::never) {
    if (omit == Omit::never || !v.empty()) put(key, v);
  }
  template <json_fields_detail::Integer T>
  void integer(const char* key, T v, Omit omit = Omit::never) {
    if (omit == Omit::never || v != 0) put(key, v);
  }
  void boolean(const char* key, bool v, Omit omit = Omit::never) {
    if (omit == Omit::never || v) put(key, v);
  }
  // Written only when set.
  void optionalBoolean(const char* key, const std::optional<bool>& v) {
    if (v) put(key, *v);
  }
  // Null when unset.
  void optionalText(const char* key, const std::optional<std::string>& v) { put(key, v ? Json(*v) : Json()); }
  template <typename E>
  void named(const char* key, const Named<E>& v, Omit omit = Omit::never) {
    text(key, v.text(), omit);
  }
  // A state that is only ever written.
  template <typename E>
  requires std::is_enum_v<E>
  void named(const char* key, E v) { put(key, std::string(toText(v))); }
  // A text kept in another type in memory (a point in time).
  template <typename T, typename ToText, typename FromText>
  void converted(const char* key, const T& v, ToText toText, FromText, Omit omit = Omit::never) {
    text(key, toText(v), omit);
  }
  // A free-form object; `sorted` writes its keys ascending at every level.
  void object(const char* key, const Json& v, Omit omit = Omit::never, bool sorted = false) {
    if (omit == Omit::whenEmpty && json_fields_detail::emptyObject(v)) return;
    put(key, sorted ? sortedKeys(v) : v);
  }
  template <typename T>
  void record(const char* key, const T& v, Nested = Nested::asParent) {
    put(key, write(v));
  }
  // An object of its own described in place: describe(v) names its members.
  template <typename Describe>
  void inner(const char* key, Describe describe) {
    Json sub = Json::object();
    JsonFieldWriter w(sub);
    describe(w);
    put(key, std::move(sub));
  }
  template <typename T>
  void list(const char* key, const std::vector<T>& items, Omit omit = Omit::never) {
    if (omit == Omit::whenEmpty && items.empty()) return;
    put(key, listJson(items));
  }
  // Null when unset, [] when set and empty.
  template <typename T>
  void optionalList(const char* key, const std::optional<std::vector<T>>& items) {
    put(key, items ? listJson(*items) : Json());
  }
  // A member with rules of its own: write(v) gives its JSON.
  template <typename T, typename Write, typename Read>
  void custom(const char* key, const T& v, Write write, Read) {
    put(key, write(v));
  }

  template <typename T>
  [[nodiscard]] static Json write(const T& record) {
    Json j = Json::object();
    JsonFieldWriter w(j);
    fields(w, record);
    return j;
  }

 private:
  template <typename T>
  static Json element(const T& item) {
    if constexpr (std::same_as<T, std::string> || json_fields_detail::Integer<T>)
      return Json(item);
    else if constexpr (json_fields_detail::IsNamed<T>::value)
      return Json(item.text());
    else
      return write(item);
  }
  template <typename T>
  static Json listJson(const std::vector<T>& items) {
    Json arr = Json::array();
    for (const auto& item : items) arr.push_back(element(item));
    return arr;
  }

  // Appends the member: every key of a description is its own, so there is
  // no earlier one to look for.
  void put(const char* key, Json v) {
    auto& members = static_cast<Json::object_t::Container&>(out_.get_ref<Json::object_t&>());
    if (members.size() == members.capacity()) growMembers(members);
    members.emplace_back(key, std::move(v));
  }

  Json& out_;
};

class JsonFieldReader {
 public:
  enum class Mode { strict, lenient };
  JsonFieldReader(const Json& j, Mode mode) : j_(j), mode_(mode), bad_(!j.is_object() && !j.is_null()) {}

  void text(const char* key, std::string& out, Omit = Omit::never) {
    if (const Json* v = present(key)) {
      if (v->is_string())
        out = v->get<std::string>();
      else
        markBad(key, "is not text");
    }
  }
  template <json_fields_detail::Integer T>
  void integer(const char* key, T& out, Omit = Omit::never) {
    if (const Json* v = present(key)) {
      if (!v->is_number())
        markBad(key, "is not a number");
      else if (auto n = jsonInteger(*v))
        out = static_cast<T>(*n);
    }
  }
  void boolean(const char* key, bool& out, Omit = Omit::never) {
    if (const Json* v = present(key)) {
      if (v->is_boolean())
        out = v->get<bool>();
      else
        markBad(key, "is not true or false");
    }
  }
  void optionalBoolean(const char* key, std::optional<bool>& out) {
    if (const Json* v = present(key)) {
      if (v->is_boolean())
        out = v->get<bool>();
      else
        markBad(key, "is not true or false");
    }
  }
  void optionalText(const char* key, std::optional<std::string>& out) {
    const Json* v = jsonMember(j_, key);
    if (v == nullptr) return;
    if (v->is_null())
      out.reset();
    else if (v->is_string())
      out = v->get<std::string>();
    else
      unreadable();
  }
  // A text this version does not know is kept as it came.
  template <typename E>
  void named(const char* key, Named<E>& out, Omit = Omit::never) {
    std::string t = out.text();
    text(key, t);
    out = Named<E>::read(t);
  }
  // The text converted whether present or not: an absent one converts "".
  template <typename T, typename ToText, typename FromText>
  void converted(const char* key, T& out, ToText, FromText fromText, Omit = Omit::never) {
    std::string t;
    text(key, t);
    out = fromText(t);
  }
  // A free-form object; null empties it.
  void object(const char* key, Json& out, Omit = Omit::never, bool = false) {
    const Json* v = jsonMember(j_, key);
    if (v == nullptr) return;
    if (v->is_null())
      out = Json();
    else if (v->is_object())
      out = *v;
    else
      unreadable();
  }
  template <typename T>
  void record(const char* key, T& out, Nested how = Nested::asParent) {
    const Json* v = present(key);
    if (v == nullptr) return;
    if (how == Nested::lenient) {
      if (v->is_object())
        out = readLenient<T>(*v);
      else
        unreadable();
      return;
    }
    if (mode_ == Mode::lenient && !v->is_object()) return;
    JsonFieldReader sub(*v, mode_);
    fields(sub, out);
    if (sub.bad_) bad_ = true;
  }
  template <typename Describe>
  void inner(const char* key, Describe describe) {
    const Json* v = present(key);
    if (v == nullptr) return;
    if (!v->is_object()) {
      unreadable();
      return;
    }
    JsonFieldReader sub(*v, mode_);
    describe(sub);
    if (sub.bad_) bad_ = true;
  }
  // Null reads as an empty list.
  template <typename T>
  void list(const char* key, std::vector<T>& out, Omit = Omit::never) {
    const Json* v = jsonMember(j_, key);
    if (v == nullptr) return;
    if (mode_ == Mode::lenient) {
      if (!v->is_array()) return;
      out.clear();
      for (const Json& item : *v) {
        T element{};
        if (readElement(item, element)) out.push_back(std::move(element));
      }
      return;
    }
    out.clear();
    if (v->is_null()) return;
    if (!v->is_array()) {
      bad_ = true;
      return;
    }
    for (const Json& item : *v) {
      T element{};
      if (!readElement(item, element)) bad_ = true;
      out.push_back(std::move(element));
    }
  }
  template <typename T>
  void optionalList(const char* key, std::optional<std::vector<T>>& out) {
    const Json* v = jsonMember(j_, key);
    if (v == nullptr) return;
    if (v->is_null()) {
      out.reset();
      return;
    }
    out.emplace();
    list(key, *out);
  }
  // read(value, out) reads a present member and says whether it could.
  template <typename T, typename Write, typename Read>
  void custom(const char* key, T& out, Write, Read read) {
    if (const Json* v = jsonMember(j_, key)) {
      if (!read(*v, out)) bad_ = true;
    }
  }

  [[nodiscard]] bool bad() const { return bad_; }
  [[nodiscard]] Status done() const {
    if (bad_) return qp::fail("unexpected JSON value types");
    return {};
  }
  // What made the record unreadable, naming the member but none of its content.
  [[nodiscard]] std::string reason() const {
    if (!j_.is_object() && !j_.is_null()) return "it is not a JSON object";
    return reason_.empty() ? std::string("a member has an unexpected type") : reason_;
  }

  // Reads into `out` over what it holds; the top level must be an object or null.
  template <typename T>
  [[nodiscard]] static Status readStrict(const Json& j, T& out) {
    JsonFieldReader r(j, Mode::strict);
    fields(r, out);
    return r.done();
  }
  // A fresh record from what can be read.
  template <typename T>
  [[nodiscard]] static T readLenient(const Json& j) {
    T out{};
    JsonFieldReader r(j, Mode::lenient);
    fields(r, out);
    return out;
  }

 private:
  void unreadable() {
    if (mode_ == Mode::strict) bad_ = true;
  }
  void markBad(const char* key, const char* what) {
    if (mode_ == Mode::lenient) return;
    if (!bad_) reason_ = fmt::format("\"{}\" {}", key, what);
    bad_ = true;
  }
  const Json* present(const char* key) const {
    const Json* v = jsonMember(j_, key);
    return (v == nullptr || v->is_null()) ? nullptr : v;
  }
  template <typename T>
  bool readElement(const Json& item, T& out) const {
    if constexpr (std::same_as<T, std::string>) {
      if (item.is_string()) out = item.get<std::string>();
      return item.is_string() || (mode_ == Mode::strict && item.is_null());
    } else if constexpr (json_fields_detail::Integer<T>) {
      auto n = jsonInteger(item);
      if (n) out = static_cast<T>(*n);
      return n.has_value();
    } else if constexpr (json_fields_detail::IsNamed<T>::value) {
      if (!item.is_string()) return mode_ == Mode::strict && item.is_null();
      out = T::read(item.get<std::string>());
      return true;
    } else if (mode_ == Mode::lenient) {
      if (!item.is_object()) return false;
      out = readLenient<T>(item);
      return true;
    } else {
      return readStrict(item, out).has_value();
    }
  }

  const Json& j_;
  Mode mode_;
  bool bad_;
  std::string reason_;
};

}  // namespace qp
