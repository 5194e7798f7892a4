#include "util/json.h"

#include "util/utf8.h"

namespace qp {

std::string dumpCompact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dumpIndented(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

Result<Json> parseJson(std::string_view text) {
  try {
    if (validUtf8(text)) return Json::parse(text);
    return Json::parse(sanitizeUtf8(text));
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
