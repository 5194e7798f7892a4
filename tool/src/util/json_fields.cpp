/*
 * Copies a JSON value with the keys of its objects in ascending byte order at every depth; arrays
 * keep their order, and other values come back unchanged.
 */
#include "util/json_fields.h"

#include <algorithm>

namespace qp {

Json sortedKeys(const Json& value) {
  if (value.is_object()) {
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    Json out = Json::object();
    for (const auto& k : keys) out[k] = sortedKeys(value.at(k));
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(sortedKeys(item));
    return out;
  }
  return value;
}

}  // namespace qp
