#include "relay/relay_config.h"

#include "config/private_json.h"
#include "config/settings.h"

namespace qp {

Json toJson(const RelayConfig& c) { return JsonFieldWriter::write(c); }

RelayConfig relayConfigFromJson(const Json& j) { return JsonFieldReader::readLenient<RelayConfig>(j); }

const JsonShape& relayConfigShape() {
  static const JsonShape shape = shapeObject({
      {"server", shapeText()},
      {"token", shapeText()},
      {"device", shapeObject({{"id", shapeText()}, {"name", shapeText()}})},
      {"wake", shapeObject({{"type", shapeText()}, {"url", shapeText()}})},
      {"config", shapeObject({{"pollSeconds", shapeInteger()},
                              {"sendIntervalMs", shapeInteger()},
                              {"maxBatch", shapeInteger()},
                              {"receiveEnabled", shapeBoolean()},
                              {"sendingEnabled", shapeBoolean()},
                              {"minAppVersion", shapeText()},
                              {"updateUrl", shapeText()}})},
      {"pairedAt", shapeText()},
  });
  return shape;
}

Result<RelayConfig> loadRelayConfig(const Env& env) {
  auto j = readPrivateJSON(env.relayConfigPath(), relayConfigShape());
  if (!j) return unexpected(j.error());
  RelayConfig c = relayConfigFromJson(*j);
  c.Config.clampToRange();
  std::string cur = currentServer(c.Server);
  if (cur != c.Server) {
    c.Server = cur;
    if (auto st = saveRelayConfig(env, c); !st) return unexpected(st.error());
  }
  return c;
}

Status saveRelayConfig(const Env& env, const RelayConfig& c) {
  return writePrivateJSON(env.relayConfigPath(), toJson(c));
}

}  // namespace qp
