#include "relay/events.h"

#include "util/escape.h"
#include "util/strings.h"

namespace qp {
namespace {

// nlohmann's plain json keeps object keys in a std::map, so converting into it
// sorts them by bytes at every level. Texts lose their control characters on
// the way (escapeControls): an event's text may come from the server.
nlohmann::json sorted(const Json& v) {
  if (v.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = sorted(it.value());
    return out;
  }
  if (v.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : v) out.push_back(sorted(e));
    return out;
  }
  nlohmann::json out;
  if (v.is_string())
    out = escapeControls(v.get_ref<const std::string&>());
  else if (v.is_boolean())
    out = v.get<bool>();
  else if (v.is_number_unsigned())
    out = v.get<unsigned long long>();
  else if (v.is_number_integer())
    out = v.get<long long>();
  else if (v.is_number_float())
    out = v.get<double>();
  return out;
}

bool isCodeChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

}  // namespace

std::string mustJSON(const Json& value) {
  try {
    return sorted(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "null";
  }
}

void EventSink::emit(std::string_view name, const Json& fields) {
  std::string at;
  if (fields.is_object()) {
    if (const Json* a = jsonMember(fields, "at"); a != nullptr && a->is_string()) at = a->get<std::string>();
  }
  std::string line = "{\"event\":" + mustJSON(Json(std::string(name)));
  std::lock_guard lock(mu_);
  if (at.empty()) at = iso(now_());
  line += ",\"at\":" + mustJSON(Json(escapeControls(at)));
  if (fields.is_object()) {
    nlohmann::json rest = sorted(fields);
    for (auto it = rest.begin(); it != rest.end(); ++it) {
      if (it.key() == "event" || it.key() == "at") continue;
      line += "," + mustJSON(Json(it.key())) + ":" +
              it.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  line += "}\n";
  w_ << line;
  w_.flush();
  w_.clear();  // a closed reader must not make later lines fail differently
}

EventErrorFields eventError(std::string_view failure) {
  std::string_view rest = failure;
  if (auto bar = rest.rfind(" | "); bar != std::string_view::npos) rest = rest.substr(bar + 3);
  if (startsWith(rest, "iMessage: ")) rest.remove_prefix(10);
  if (startsWith(rest, "SMS: ")) rest.remove_prefix(5);
  std::string_view headRaw = rest, tail;
  if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    headRaw = rest.substr(0, colon);
    tail = rest.substr(colon + 1);
  }
  std::string head = trim(headRaw);
  bool ok = !head.empty() && head[0] >= 'A' && head[0] <= 'Z';
  for (char c : head) ok = ok && isCodeChar(c);
  if (!ok) return {"SEND_FAILED", ""};
  if (startsWith(head, "APPLESCRIPT_ERROR_")) return {head, ""};
  return {head, trim(tail)};
}

}  // namespace qp
