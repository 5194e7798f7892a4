// The server's replies as the client meets them: any bytes. Each reply record
// that decodes writes back as a document that decodes to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/records.h"

namespace {

template <typename T>
void roundTrip(const qp::Json& doc) {
  T first{};
  if (!qp::fromJson(doc, first)) return;
  std::string written = qp::dumpCompact(qp::toJson(first));
  auto again = qp::parseJson(written);
  if (!again) std::abort();
  T second{};
  if (!qp::fromJson(*again, second)) std::abort();
  if (qp::dumpCompact(qp::toJson(second)) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto doc = qp::parseJson(bytes);
  if (!doc) return 0;
  roundTrip<qp::SyncResponse>(*doc);
  roundTrip<qp::PairResponse>(*doc);
  roundTrip<qp::ErrorReply>(*doc);
  roundTrip<qp::IdentityReply>(*doc);
  roundTrip<qp::SendReply>(*doc);
  roundTrip<qp::MessageList>(*doc);
  roundTrip<qp::OneMessage>(*doc);
  roundTrip<qp::DeviceList>(*doc);
  roundTrip<qp::HealthReply>(*doc);
  return 0;
}
