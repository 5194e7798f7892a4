// config.json and relay.json as the reader meets them: any bytes. A document
// of the settings' shape reads into a record that writes back as a document
// of the same shape and reads back as the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/settings.h"
#include "relay/relay_config.h"
#include "util/json_shape.h"

namespace {

template <typename Read, typename Write>
void roundTrip(const qp::Json& doc, const qp::JsonShape& shape, Read read, Write write) {
  if (qp::shapeMisfit(doc, shape)) return;
  auto record = read(doc);
  std::string written = qp::dumpIndented(write(record));
  auto again = qp::parseJson(written);
  if (!again || qp::shapeMisfit(*again, shape)) std::abort();
  if (qp::dumpIndented(write(read(*again))) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto doc = qp::parseJson(bytes);
  if (!doc) return 0;
  roundTrip(*doc, qp::cliConfigShape(), qp::cliConfigFromJson, [](const qp::CLIConfig& c) { return qp::toJson(c); });
  roundTrip(*doc, qp::relayConfigShape(), qp::relayConfigFromJson,
            [](const qp::RelayConfig& c) { return qp::toJson(c); });
  if (!qp::shapeMisfit(*doc, qp::relayConfigShape())) {
    qp::RelayConfig c = qp::relayConfigFromJson(*doc);
    c.Config.clampToRange();
    (void)c.Config.tooOld();
    if (auto server = qp::normalizeServer(qp::currentServer(c.Server))) {
      if (server->rfind("https://", 0) != 0 && server->rfind("http://", 0) != 0) std::abort();
    }
  }
  return 0;
}
