/*
 * Compares a JSON value with a tree of JsonShape and puts the first misfit into words. The shape
 * functions build the tree from leaf(), adding members for an object and a single element shape
 * for a list or map. shapeMisfit() starts check() with an empty path; check() goes depth first,
 * extends the path by key or index, and returns as soon as something does not fit. The message
 * gives the place and the two kinds, not the value found there.
 */
#include "util/json_shape.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

#include "util/strings.h"

namespace qp {
namespace {

const char* expected(JsonShape::Kind k) {
  switch (k) {
    case JsonShape::Kind::text:
      return "text";
    case JsonShape::Kind::integer:
      return "a whole number";
    case JsonShape::Kind::boolean:
      return "true or false";
    case JsonShape::Kind::object:
    case JsonShape::Kind::map:
      return "an object";
    case JsonShape::Kind::list:
      return "a list";
    // fits() accepts any value for this kind, so check() does not ask for its wording.
    case JsonShape::Kind::any:
      break;
  }
  return "anything";
}

const char* actual(const Json& v) {
  if (v.is_string()) return "text";
  if (v.is_boolean()) return "true or false";
  if (v.is_object()) return "an object";
  if (v.is_array()) return "a list";
  if (v.is_null()) return "null";
  // Tested ahead of the general number case, so that 2.0, which does not fit an integer, is not
  // reported as "a whole number, not a whole number".
  if (v.is_number_float()) return "a floating-point number";
  if (v.is_number_unsigned() &&
      v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return "a whole number out of range";
  }
  if (v.is_number()) return "a whole number";
  return "something else";
}

bool fits(const Json& v, JsonShape::Kind k) {
  switch (k) {
    case JsonShape::Kind::any:
      return true;
    case JsonShape::Kind::text:
      return v.is_string();
    case JsonShape::Kind::boolean:
      return v.is_boolean();
    case JsonShape::Kind::object:
    case JsonShape::Kind::map:
      return v.is_object();
    case JsonShape::Kind::list:
      return v.is_array();
    case JsonShape::Kind::integer:
      // The library counts unsigned numbers as integers too, so the range has to be tested first:
      // 9223372036854775807 fits, and one more does not.
      if (v.is_number_unsigned())
        return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      return v.is_number_integer();
  }
  return false;
}

std::string join(const std::string& where, const std::string& key) { return where.empty() ? key : where + "/" + key; }

std::optional<std::string> check(const Json& v, const JsonShape& shape, const std::string& where) {
  // Below the top, null passes for whatever kind is asked. A document that is itself null goes on
  // to the test of its kind.
  if (!where.empty() && v.is_null()) return std::nullopt;
  // The switch below relies on this test: past it, an object or map shape has an object in hand
  // and a list shape an array.
  if (!fits(v, shape.kind)) {
    std::string place = where.empty() ? std::string("the document") : quote(where);
    return fmt::format("{} should be {}, not {}", place, expected(shape.kind), actual(v));
  }
  switch (shape.kind) {
    case JsonShape::Kind::object:
      // Walks the members of the shape, not those of the value, so a missing member passes and a
      // key unknown to the shape is not looked at.
      for (const auto& [key, inner] : shape.members) {
        if (auto it = v.find(key); it != v.end()) {
          if (auto bad = check(*it, inner, join(where, key))) return bad;
        }
      }
      break;
    case JsonShape::Kind::list: {
      size_t i = 0;
      for (const Json& e : v) {
        // With a list under "rows" whose second record has a text for the integer "id", the path
        // grows to "rows/1/id". front() needs the one element that shapeList() and shapeMap() put
        // in.
        if (auto bad = check(e, shape.element.front(), join(where, std::to_string(i++)))) return bad;
      }
      break;
    }
    case JsonShape::Kind::map:
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (auto bad = check(it.value(), shape.element.front(), join(where, it.key()))) return bad;
      }
      break;
    default:
      break;
  }
  return std::nullopt;
}

JsonShape leaf(JsonShape::Kind k) {
  JsonShape s;
  s.kind = k;
  return s;
}

}  // namespace

JsonShape shapeText() { return leaf(JsonShape::Kind::text); }
JsonShape shapeInteger() { return leaf(JsonShape::Kind::integer); }
JsonShape shapeBoolean() { return leaf(JsonShape::Kind::boolean); }

JsonShape shapeObject(std::vector<JsonShape::Member> members) {
  JsonShape s = leaf(JsonShape::Kind::object);
  s.members = std::move(members);
  return s;
}

JsonShape shapeList(JsonShape element) {
  JsonShape s = leaf(JsonShape::Kind::list);
  s.element.push_back(std::move(element));
  return s;
}

JsonShape shapeMap(JsonShape element) {
  JsonShape s = leaf(JsonShape::Kind::map);
  s.element.push_back(std::move(element));
  return s;
}

std::optional<std::string> shapeMisfit(const Json& value, const JsonShape& shape) { return check(value, shape, ""); }

}  // namespace qp
