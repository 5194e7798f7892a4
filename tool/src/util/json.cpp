#include "util/json.h"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/utf8.h"

namespace qp {

namespace {

// Builds the ordered document the way nlohmann's own DOM parser does, except
// that an object's members are appended rather than looked up one by one: the
// ordered object finds keys by a linear search, which made reading an object
// of n members cost n² comparisons (the relay's state file holds thousands).
// Repeated keys are merged at the end of their object, as the library does:
// the last value wins, in the place of the first.
class OrderedBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit OrderedBuilder(Json& root) : root_(root) {}

  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(number_integer_t v) { return value(v); }
  bool number_unsigned(number_unsigned_t v) { return value(v); }
  bool number_float(number_float_t v, const string_t&) { return value(v); }
  bool string(string_t& v) { return value(std::move(v)); }
  bool binary(binary_t& v) { return value(Json::binary(std::move(v))); }
  bool start_object(std::size_t) {
    stack_.push_back(place(Json::object()));
    return true;
  }
  bool key(string_t& k) {
    auto& members = static_cast<Json::object_t::Container&>(stack_.back()->get_ref<Json::object_t&>());
    members.emplace_back(std::move(k), nullptr);
    member_ = &members.back().second;
    return true;
  }
  bool end_object() {
    mergeRepeatedKeys(*stack_.back());
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    stack_.push_back(place(Json::array()));
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    error_ = ex.what();
    return false;
  }

  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  template <class T>
  bool value(T&& v) {
    place(Json(std::forward<T>(v)));
    return true;
  }
  // Puts a value where the document expects the next one; the pointer stays
  // valid while the value is open, as only the innermost container grows.
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *member_ = std::move(v);
    return member_;
  }

  static void mergeRepeatedKeys(Json& obj) {
    auto& members = static_cast<Json::object_t::Container&>(obj.get_ref<Json::object_t&>());
    if (members.size() < 2) return;
    std::unordered_map<std::string_view, size_t> first;
    first.reserve(members.size());
    bool repeated = false;
    for (size_t i = 0; i < members.size(); ++i) {
      auto [it, fresh] = first.try_emplace(members[i].first, i);
      if (!fresh) repeated = true;
    }
    if (!repeated) return;
    Json::object_t::Container merged;
    merged.reserve(first.size());
    std::unordered_map<std::string_view, size_t> at;
    for (auto& [k, v] : members) {
      auto it = at.find(k);
      if (it == at.end()) {
        merged.emplace_back(k, std::move(v));
        at.emplace(merged.back().first, merged.size() - 1);
      } else {
        merged[it->second].second = std::move(v);
      }
    }
    members.swap(merged);
  }

  Json& root_;
  std::vector<Json*> stack_;
  Json* member_ = nullptr;
  std::string error_;
};

Result<Json> parseValid(std::string_view text) {
  Json root;
  OrderedBuilder builder(root);
  if (!Json::sax_parse(text, &builder)) return unexpected(makeError(builder.error()));
  return root;
}

}  // namespace

std::string dumpCompact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dumpIndented(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

Result<Json> parseJson(std::string_view text) {
  try {
    if (validUtf8(text)) return parseValid(text);
    return parseValid(sanitizeUtf8(text));
  } catch (const std::exception& ex) {
    return unexpected(makeError(ex.what()));
  }
}

const Json* jsonMember(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end()) return nullptr;
  return &*it;
}

std::string jsonString(const Json& obj, std::string_view key, std::string fallback) {
  const Json* v = jsonMember(obj, key);
  if (v == nullptr || !v->is_string()) return fallback;
  return v->get<std::string>();
}

long long jsonInt(const Json& obj, std::string_view key, long long fallback) {
  const Json* v = jsonMember(obj, key);
  if (v == nullptr) return fallback;
  if (v->is_number_integer()) return v->get<long long>();
  if (v->is_number_unsigned()) return static_cast<long long>(v->get<unsigned long long>());
  if (v->is_number_float()) return static_cast<long long>(v->get<double>());
  return fallback;
}

bool jsonBool(const Json& obj, std::string_view key, bool fallback) {
  const Json* v = jsonMember(obj, key);
  if (v == nullptr || !v->is_boolean()) return fallback;
  return v->get<bool>();
}

}  // namespace qp
