// Texts that arrive on the Mac, forwarded to the server.
#include <fmt/format.h>

#include "relay/relay.h"
#include "util/strings.h"

namespace qp {
namespace {

constexpr int kMaxInboundRows = 200;

std::string withoutObjectReplacement(std::string_view s) {
  static constexpr std::string_view kFFFC = "\xEF\xBF\xBC";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s.substr(i, kFFFC.size()) == kFFFC) {
      i += kFFFC.size();
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

}  // namespace

std::optional<Received> inboundItem(SysTime now, const ChatMessage& m) {
  if (m.FromMe || m.Handle.empty() || m.GroupChat || m.ItemType != 0) return std::nullopt;
  if (m.AssocType >= 3000 && m.AssocType <= 3999) return std::nullopt;
  std::string text = trim(withoutObjectReplacement(m.Text));
  if (text.empty()) {
    if (!m.HasAttachments) return std::nullopt;
    text = "[Attachment]";
  }
  Received r;
  r.From = m.Handle;
  r.Text = std::move(text);
  r.ReceivedAt = iso(m.Date == kZeroTime ? now : m.Date);
  r.LocalID = "mac-" + std::to_string(m.RowID);
  return r;
}

Status Relay::checkInbound(const ChatReader& db) {
  auto [last, started] = state_.inbound();
  auto max = db.maxRowID();
  if (!max) return unexpected(max.error());
  if (started && *max < last && !restartInbound_) {
    chatReplaced(fmt::format("its newest row {} is below row {} already taken", *max, last));
  }
  if (!started || *max < last || restartInbound_) {
    restartInbound_ = false;
    saveFailed(state_.setInbound(*max));
    logf(fmt::format("watching chat.db for incoming texts after row {}", *max));
    return {};
  }
  if (*max == last) return {};
  auto rows = db.incoming(last, kMaxInboundRows);
  if (!rows) return unexpected(rows.error());
  bool enabled = config().ReceiveEnabled;
  std::int64_t newest = last;
  std::vector<Received> kept;
  SysTime now = now_();
  for (const auto& row : *rows) {
    newest = row.RowID;
    if (auto item = inboundItem(now, row); item && enabled) {
      if (row.TextCut) {
        logf(fmt::format("row {}: the incoming text is longer than {} bytes; forwarding it cut to that size", row.RowID,
                         kMaxTextBytes));
      }
      kept.push_back(std::move(*item));
    }
  }
  if (newest == last) return {};
  saveFailed(state_.addReceived(kept, newest));
  for (const auto& item : kept) emit(events, "received", Json{{"at", item.ReceivedAt}});
  if (!kept.empty()) {
    logf(fmt::format("received {} text(s); forwarding", kept.size()));
    trigger();
  }
  return {};
}

}  // namespace qp
