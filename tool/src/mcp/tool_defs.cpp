#include "mcp/tool_defs.h"

namespace qp::mcp {
namespace {

Json stringProp(std::string_view description) { return Json{{"type", "string"}, {"description", description}}; }

Json objectSchema(Json properties, Json required = Json::array()) {
  Json j = Json::object();
  j["type"] = "object";
  j["properties"] = std::move(properties);
  if (!required.empty()) j["required"] = std::move(required);
  return j;
}

// A text as the server shows it; only the members every text has are required.
Json messageSchema() {
  Json props = Json::object();
  for (const char* key : {"id", "direction", "contact", "text", "status", "deviceId", "deviceName", "batchId", "source",
                          "error", "createdAt", "scheduledAt", "sentAt", "deliveredAt", "failedAt", "receivedAt"}) {
    props[key] = Json{{"type", "string"}};
  }
  props["attempt"] = Json{{"type", "integer"}};
  props["direction"]["enum"] = Json::array({"inbound", "outbound"});
  return objectSchema(props, Json::array({"id", "contact", "status"}));
}

Json messagesArray() { return Json{{"type", "array"}, {"items", messageSchema()}}; }

Json deviceSchema() {
  Json props = Json::object();
  for (const char* key : {"id", "name", "platform", "mode", "model", "os", "appVersion", "createdAt", "lastSeenAt"}) {
    props[key] = Json{{"type", "string"}};
  }
  for (const char* key : {"enabled", "isDefault", "receiveEnabled", "online"}) props[key] = Json{{"type", "boolean"}};
  props["sendIntervalMs"] = Json{{"type", "integer"}};
  props["queued"] = Json{{"type", "integer"}};
  props["status"] = Json{{"type", "object"}};
  return objectSchema(props, Json::array({"id", "name", "enabled", "online"}));
}

Json annotations(std::string_view title, bool readOnly) {
  Json a = Json::object();
  a["title"] = title;
  a["readOnlyHint"] = readOnly;
  if (!readOnly) {
    a["destructiveHint"] = false;  // a text is added, nothing is changed or removed
    a["idempotentHint"] = false;   // only with the same idempotency_key
  }
  a["openWorldHint"] = !readOnly;  // a sent text reaches people
  return a;
}

Json tool(std::string_view name, std::string_view title, std::string_view description, Json input, Json output,
          bool readOnly) {
  Json t = Json::object();
  t["name"] = name;
  t["title"] = title;
  t["description"] = description;
  t["inputSchema"] = std::move(input);
  t["outputSchema"] = std::move(output);
  t["annotations"] = annotations(title, readOnly);
  return t;
}

constexpr std::string_view kWhenForms =
    "ISO 8601 with a zone (2026-10-28T09:00:00Z, 2026-10-28T09:00:00+01:00) or local time as "
    "\"YYYY-MM-DD HH:MM[:SS]\"";

Json sendText() {
  Json in = objectSchema(
      Json{{"to",
            {{"type", "array"},
             {"items", {{"type", "string"}}},
             {"minItems", 1},
             {"description", "The recipients' phone numbers (E.164, like +15551234567), one or more"}}},
           {"text", stringProp("The message")},
           {"at", stringProp(std::string("Send later, at this time: ") + std::string(kWhenForms) +
                             ". A time in the past sends now.")},
           {"device", stringProp("The id of the phone or Mac to send from (see list_devices); the default one when "
                                 "left out")},
           {"idempotency_key",
            {{"type", "string"},
             {"minLength", 1},
             {"maxLength", 255},
             {"description",
              "1 to 255 visible ASCII characters naming this send. Reuse the same key when you "
              "retry, and the server queues the text once"}}}},
      Json::array({"to", "text"}));
  Json out =
      objectSchema(Json{{"batchId", {{"type", "string"}}}, {"messages", messagesArray()}}, Json::array({"messages"}));
  return tool("send_text", "Send a text",
              "Queue a text to one or more phone numbers, sent from the user's own number through their iPhone and "
              "Mac. Returns the queued message ids and statuses; check one later with get_message. Pass an "
              "idempotency_key and reuse it when you retry this call: the server then queues the text once. "
              "Without one, only this tool's own retry of the request is protected, and calling the tool again "
              "may text twice.",
              std::move(in), std::move(out), false);
}

Json listMessages() {
  Json in = objectSchema(Json{
      {"direction",
       {{"type", "string"}, {"enum", {"inbound", "outbound"}}, {"description", "Only received or only sent texts"}}},
      {"contact", stringProp("Only texts with this phone number")},
      {"status", stringProp("Only texts in this status (queued, sending, sent, delivered, failed, received)")},
      {"since", stringProp(std::string("Only texts after this time: ") + std::string(kWhenForms))},
      {"device", stringProp("Only texts of this device id")},
      {"limit",
       {{"type", "integer"},
        {"minimum", 1},
        {"maximum", 100},
        {"default", 20},
        {"description", "How many texts, newest first"}}}});
  Json out = objectSchema(Json{{"messages", messagesArray()}, {"nextCursor", {{"type", {"string", "null"}}}}},
                          Json::array({"messages"}));
  return tool("list_messages", "List texts", "List recent texts, sent and received, newest first, with filters.",
              std::move(in), std::move(out), true);
}

Json getMessage() {
  Json in = objectSchema(Json{{"id", stringProp("The message id (msg_...)")}}, Json::array({"id"}));
  Json out = objectSchema(Json{{"message", messageSchema()}}, Json::array({"message"}));
  return tool("get_message", "Show one text",
              "Show one text by id with its status and history: whether it was sent, delivered or failed, and why.",
              std::move(in), std::move(out), true);
}

Json waitForReply() {
  Json in = objectSchema(
      Json{{"contact", stringProp("The phone number to wait for")},
           {"timeout",
            {{"type", "integer"},
             {"minimum", 1},
             {"maximum", 3600},
             {"default", 120},
             {"description", "Seconds to wait at most"}}},
           {"since", stringProp(std::string("Count replies after this time (") + std::string(kWhenForms) +
                                ", or \"now\"); by default after the last text sent to the contact within the hour")}},
      Json::array({"contact"}));
  Json out = objectSchema(
      Json{{"messages", messagesArray()}, {"since", {{"type", "string"}}}, {"timedOut", {{"type", "boolean"}}}},
      Json::array({"messages", "since", "timedOut"}));
  return tool("wait_for_reply", "Wait for a reply",
              "Wait until the contact texts back, or until the timeout passes (then timedOut is true and messages "
              "is empty). Sends progress notifications while it waits when asked, and stops when cancelled.",
              std::move(in), std::move(out), true);
}

Json listDevices() {
  Json out = objectSchema(Json{{"devices", {{"type", "array"}, {"items", deviceSchema()}}}}, Json::array({"devices"}));
  return tool("list_devices", "List devices",
              "List the account's phones and Macs: which is the default, whether each is online, and how many texts "
              "wait for it.",
              objectSchema(Json::object()), std::move(out), true);
}

}  // namespace

const Json& toolDefinitions() {
  static const Json kTools = Json::array({sendText(), listMessages(), getMessage(), waitForReply(), listDevices()});
  return kTools;
}

bool knownTool(std::string_view name) {
  for (const auto& t : toolDefinitions()) {
    if (t["name"] == name) return true;
  }
  return false;
}

}  // namespace qp::mcp
