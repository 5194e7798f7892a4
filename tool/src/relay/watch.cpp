// Confirming hand-overs in chat.db and watching sent jobs for delivery.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "mac/matching.h"
#include "relay/relay.h"

namespace qp {
namespace {

constexpr int kMaxOutgoingRows = 500;
constexpr size_t kMaxJobsPerPass = 500;
// A row may be dated a little before the job's hand-over began.
constexpr auto kRowSlack = std::chrono::seconds(3);

Service lastTried(const JobRecord& r) { return r.Tried.empty() ? Service::unknown : r.Tried.back().value(); }

}  // namespace

std::string messagesError(std::int64_t number, Service service) {
  if (service == Service::imessage) {
    return fmt::format("MESSAGES_ERROR_{}: Messages couldn't send this iMessage (Messages error {}).", number, number);
  }
  return fmt::format(
      "MESSAGES_ERROR_{}: Your Mac couldn't send this SMS through your iPhone. On the iPhone, turn on Settings \u203A "
      "Apps \u203A Messages \u203A Text Message Forwarding for this Mac, then retry (Messages error {}).",
      number, number);
}

void Relay::watchLoop(StopToken ctx) {
  auto next = std::chrono::steady_clock::now() + t_.watchEvery;
  for (;;) {
    (void)watchKick_.waitUntil(ctx, next);
    if (ctx.stop_requested()) return;
    auto now = std::chrono::steady_clock::now();
    if (now >= next) next = now + t_.watchEvery;
    // A look at relay.json's time stamp: pairing again or unpairing stops
    // this relay within a pass, not at its next sync.
    if (!pairingIsOurs()) {
      losePairing();
      return;
    }
    watchPass();
  }
}

void Relay::watchPass() {
  if (auto db = chatDB(); db && !db->stillSameFile()) reopenChat();
  auto db = chatDB();
  if (chatFileChanged()) chatReplaced("another file now stands at its path");
  if (db) {
    if (auto st = checkInbound(*db); !st) {
      dropChat(st.error());
    } else if (auto out = checkOutgoing(*db); !out) {
      dropChat(out.error());
    }
  } else {
    resolveWithoutChat();
  }
}

void Relay::chatReplaced(std::string_view why) {
  logf(fmt::format(
      "chat.db was replaced or rewound ({}); its rows are matched to jobs again and incoming texts are taken from its "
      "newest row on",
      why));
  saveFailed(state_.untieRows());
  restartInbound_ = true;
}

Status Relay::checkOutgoing(const ChatReader& db) {
  std::vector<JobRecord> open = state_.open();
  if (open.empty()) return {};
  SysTime now = now_();

  std::optional<SysTime> earliest;
  for (const auto& j : open) {
    if (j.RowID == 0 && j.Status != JobStatus::sending && (!earliest || j.StartedAt < *earliest))
      earliest = j.StartedAt;
  }
  std::vector<ChatMessage> rows;
  if (earliest) {
    auto got = db.outgoingSince(*earliest - kRowSlack, kMaxOutgoingRows);
    if (!got) return unexpected(got.error());
    rows = std::move(*got);
  }

  // Identical texts to one address take their rows in the order they were
  // handed over.
  std::sort(open.begin(), open.end(), [](const JobRecord& a, const JobRecord& b) {
    return a.StartedAt != b.StartedAt ? a.StartedAt < b.StartedAt : a.ID < b.ID;
  });
  std::set<std::int64_t> claimed = state_.claimed();
  for (const auto& j : open) {
    // Without its text (a watched job after a restart) a job would match any
    // row with an empty text, such as a photo.
    if (j.Status == JobStatus::sending || j.RowID != 0 || j.Text.empty()) continue;
    std::set<std::int64_t> skip = claimed;
    skip.insert(j.Skip.begin(), j.Skip.end());
    std::vector<ChatMessage> candidates;
    for (const auto& r : rows) {
      if (!(r.Date < j.StartedAt - kRowSlack)) candidates.push_back(r);
    }
    if (auto m = findOutgoing(candidates, j.To, j.Text, skip)) {
      std::int64_t row = m->RowID;
      // A sent job whose row turns up late is watched for its delivery from
      // now on, as long as one whose row was there at once.
      SysTime watch = now + t_.deliveryWatch;
      saveFailed(state_.update(j.ID, [row, watch](JobRecord& r) {
        r.RowID = row;
        if (r.Status == JobStatus::sent && r.WatchUntil < watch) r.WatchUntil = watch;
        return true;
      }));
      claimed.insert(row);
    }
  }

  open = state_.open();
  std::sort(open.begin(), open.end(), [](const JobRecord& a, const JobRecord& b) { return a.StartedAt > b.StartedAt; });
  if (open.size() > kMaxJobsPerPass) open.resize(kMaxJobsPerPass);
  std::vector<std::int64_t> ids;
  for (const auto& j : open) {
    if (j.RowID != 0) ids.push_back(j.RowID);
  }
  std::map<std::int64_t, ChatMessage> byRow;
  if (!ids.empty()) {
    auto got = db.byRowIDs(ids);
    if (!got) return unexpected(got.error());
    for (auto& r : *got) byRow[r.RowID] = std::move(r);
  }

  // A tied row that no longer holds its job's message means the database
  // under it is another one: every outcome read from it would be a stranger's.
  for (const auto& j : open) {
    auto it = j.RowID != 0 ? byRow.find(j.RowID) : byRow.end();
    if (it == byRow.end()) continue;
    const ChatMessage& row = it->second;
    if (!row.FromMe || !sameAddress(row.Handle, j.To) || (!j.Text.empty() && !sameText(row.Text, j.Text))) {
      chatReplaced(fmt::format("row {} no longer holds the message of job {}", row.RowID, j.ID));
      return {};
    }
  }

  for (const auto& j : open) {
    auto it = j.RowID != 0 ? byRow.find(j.RowID) : byRow.end();
    bool found = it != byRow.end();
    auto age = now - j.StartedAt;
    if (j.Status == JobStatus::sent) {
      if (!found) continue;
      const ChatMessage& row = it->second;
      if (row.Error != 0) {
        fail(j.ID, messagesError(row.Error, lastTried(j)));
      } else if (row.IsDelivered && row.DateDelivered != kZeroTime) {
        markDelivered(j.ID, row.DateDelivered);
      }
    } else if (j.Status == JobStatus::confirming) {
      if (!found) {
        if (!j.Uncertain.empty() && age > t_.findWindow) {
          fail(j.ID, j.Uncertain);
        } else if (j.Uncertain.empty() && age > t_.confirmWait) {
          logf(fmt::format("job {}: no matching row in chat.db yet", j.ID));
          markSent(j.ID, j.StartedAt, 0, true);
        }
        continue;
      }
      const ChatMessage& row = it->second;
      if (row.Error != 0) {
        if (j.Service == Service::automatic && lastTried(j) == Service::sms) {
          logf(fmt::format("job {}: SMS failed in Messages (error {}); trying iMessage", j.ID, row.Error));
          std::string prev = fmt::format("SMS: MESSAGES_ERROR_{}", row.Error);
          saveFailed(state_.update(j.ID, [&](JobRecord& r) {
            r.Status = JobStatus::sending;
            r.PrevError = prev;
            return true;
          }));
          if (!pushFallback(j.ID)) fail(j.ID, messagesError(row.Error, Service::sms));
        } else {
          std::string text = messagesError(row.Error, lastTried(j));
          if (!j.PrevError.empty()) text = j.PrevError + " | iMessage: " + text;
          fail(j.ID, text);
        }
      } else if (row.IsSent || row.IsDelivered) {
        markSent(j.ID, row.Date, row.RowID, false);
        if (row.IsDelivered && row.DateDelivered != kZeroTime) markDelivered(j.ID, row.DateDelivered);
      } else if (age > t_.confirmWait) {
        markSent(j.ID, row.Date, row.RowID, true);
      }
    }
  }
  return {};
}

void Relay::resolveWithoutChat() {
  // Only a database that macOS refuses or that is gone cuts the search for an
  // uncertain hand-over short; after a passing read failure (a lock held
  // longer than sqlite3 waits) its row may still turn up.
  bool refused = false;
  {
    std::lock_guard lock(chatMu_);
    refused = chatErr_ && (isKind(*chatErr_, ErrorKind::chatNoAccess) || isKind(*chatErr_, ErrorKind::chatMissing));
  }
  SysTime now = now_();
  for (const auto& j : state_.open()) {
    if (j.Status != JobStatus::confirming) continue;
    auto age = now - j.StartedAt;
    if (!j.Uncertain.empty()) {
      if (refused ? age >= t_.confirmWait : age > t_.findWindow) fail(j.ID, j.Uncertain);
    } else if (refused ? age >= t_.confirmWait : age > t_.confirmWait) {
      markSent(j.ID, j.StartedAt, 0, true);
    }
  }
}

}  // namespace qp
