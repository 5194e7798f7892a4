#pragma once
// The shape a JSON document must have to be read as one of our records: which
// kind of value each known member holds. A reader that only looked at the
// members it wants would take `[]` or `"jobs": []` as an empty record and lose
// what the file held; checking the shape first tells damage from emptiness.

#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace qp {

struct JsonShape {
  enum class Kind { any, text, integer, boolean, object, list, map };
  struct Member;
  Kind kind = Kind::any;
  // object: the members it knows; others are ignored.
  std::vector<Member> members;
  // list and map: the shape of every element (exactly one entry).
  std::vector<JsonShape> element;
};

struct JsonShape::Member {
  std::string key;
  JsonShape shape;
};

[[nodiscard]] JsonShape shapeText();
// A whole number that fits in 64 bits.
[[nodiscard]] JsonShape shapeInteger();
[[nodiscard]] JsonShape shapeBoolean();
[[nodiscard]] JsonShape shapeObject(std::vector<JsonShape::Member> members);
[[nodiscard]] JsonShape shapeList(JsonShape element);
// An object whose members are all of one shape, keyed by anything.
[[nodiscard]] JsonShape shapeMap(JsonShape element);

// Nothing when the value fits the shape; otherwise what is wrong with the first
// misfit, naming its place ("jobs/j-1/status") and the kinds involved, never
// the value itself. Absent members and null fit every shape below the top.
[[nodiscard]] std::optional<std::string> shapeMisfit(const Json& value, const JsonShape& shape);

}  // namespace qp
