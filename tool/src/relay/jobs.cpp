// From a job's arrival to its first outcome, and the three outcomes.
#include <fmt/format.h>

#include <algorithm>

#include "mac/applescript_literal.h"
#include "relay/relay.h"
#include "util/utf8.h"

namespace qp {
namespace {

constexpr size_t kMaxFailureBytes = 300;
constexpr const char* kInterrupted =
    "RELAY_INTERRUPTED: the relay stopped while handing this text to Messages. Check Messages on the Mac before "
    "sending it again.";

// Counts code points, as people count characters.
size_t characters(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Messages may have sent the text although the hand-over did not finish
// normally: the database decides, never a resend.
bool uncertainHandOver(const Error* se) {
  return se != nullptr && (se->code == "MESSAGES_TIMEOUT" || se->code == "MESSAGES_INTERRUPTED");
}

}  // namespace

void Relay::putJob(const JobRecord& rec) { saveFailed(state_.put(rec)); }

void Relay::addResult(const std::string& id, JobStatus status, const std::string& error, const std::string& at) {
  saveFailed(state_.addResult(id, status, error, at));
  trigger();
}

void Relay::settleJob(const JobResult& result, const std::function<void(JobRecord&)>& change) {
  saveFailed(state_.settle(
      result.ID,
      [&](JobRecord& r) {
        change(r);
        return true;
      },
      result));
  trigger();
}

void Relay::handleJob(StopToken ctx, const Job& job) {
  if (auto seen = state_.seen(job.ID)) {
    if (seen->final()) {
      logf(fmt::format("job {} came again; it was {} already, reporting that again instead of sending twice", job.ID,
                       seen->Status.text()));
      if (seen->Status == JobStatus::sent) {
        addResult(job.ID, JobStatus::sent, "", seen->At);
      } else if (seen->Status == JobStatus::failed) {
        addResult(job.ID, JobStatus::failed, seen->Error, seen->At);
      } else {
        if (!seen->At.empty()) addResult(job.ID, JobStatus::sent, "", seen->At);
        addResult(job.ID, JobStatus::delivered, "", seen->DeliveredAt);
      }
    } else {
      logf(fmt::format("job {} came again while it is still being confirmed; not sending twice", job.ID));
    }
    return;
  }
  pace(ctx);
  if (ctx.stop_requested()) return;

  if (dryRun_) {
    SysTime now = now_();
    lastSend_ = std::chrono::steady_clock::now();
    JobRecord rec;
    rec.ID = job.ID;
    rec.To = job.To;
    rec.Status = JobStatus::sent;
    rec.Service = Service::dryRun;
    rec.At = iso(now);
    rec.StartedAt = now;
    // The record and its result in one save: a dry run's job is final at once.
    saveFailed(state_.put(rec, JobResult{job.ID, JobStatus::sent, "", rec.At}));
    emit(events, "sent", Json{{"id", job.ID}, {"dryRun", true}});
    logf(fmt::format("dry run: job {} to {} ({} characters) reported as sent; nothing was sent", job.ID,
                     maskAddr(job.To), characters(job.Text)));
    return;
  }
  // What is matched in chat.db is exactly what the script hands over.
  JobRecord rec;
  rec.ID = job.ID;
  rec.To = literalText(job.To);
  rec.Text = literalText(job.Text);
  rec.Service = service_;
  sendVia(ctx, "", std::move(rec));
}

void Relay::rejectJob(StopToken ctx, const BadJob& bad) {
  if (bad.ID.empty()) {
    logf(fmt::format("dropped a job of the server's reply without a readable id: {}", bad.Reason));
    return;
  }
  if (state_.seen(bad.ID)) {
    Job again;
    again.ID = bad.ID;
    handleJob(ctx, again);
    return;
  }
  JobRecord rec;
  rec.ID = bad.ID;
  rec.Status = JobStatus::failed;
  rec.StartedAt = now_();
  putJob(rec);
  fail(bad.ID, "BAD_JOB: the relay could not read this job: " + bad.Reason);
}

void Relay::pace(StopToken ctx) {
  long long gap = config().SendIntervalMs;
  if (!lastSend_ || gap <= 0) return;
  auto until = saturatingAfter(*lastSend_, std::chrono::milliseconds(gap));
  auto now = std::chrono::steady_clock::now();
  if (until > now) (void)sleepFor(ctx, until - now);
}

void Relay::sendVia(StopToken ctx, const std::string& prevError, JobRecord rec) {
  // As the record has it, so a text this version does not know is kept.
  Named<Service> service = rec.Service;
  if (service == Service::automatic) {
    bool triedSMS = std::find(rec.Tried.begin(), rec.Tried.end(), Service::sms) != rec.Tried.end();
    service = triedSMS ? Service::imessage : Service::sms;
  }
  rec.Tried.push_back(service);
  rec.Status = JobStatus::sending;
  rec.Uncertain.clear();
  rec.StartedAt = now_();
  if (rec.RowID != 0) {
    rec.Skip.push_back(rec.RowID);
    rec.RowID = 0;
  }
  putJob(rec);

  // A hand-over that has started is never interrupted: the sender's own
  // deadline bounds it, not the run token.
  Status sent = sender_.send(StopToken{}, service.value(), rec.To, rec.Text);
  lastSend_ = std::chrono::steady_clock::now();

  const Error* se = sent ? nullptr : findKind(sent.error(), ErrorKind::send);
  if (!sent && rec.Service == Service::automatic && service == Service::sms && se != nullptr &&
      se->code != "AUTOMATION_DENIED" && !uncertainHandOver(se)) {
    logf(fmt::format("job {}: SMS did not work ({}); trying iMessage", rec.ID, se->code));
    sendVia(ctx, "SMS: " + se->code + ": " + se->apiMessage, std::move(rec));
    return;
  }
  bool timedOut = uncertainHandOver(se);
  if (!sent && !timedOut) {
    std::string text = sent.error().text();
    if (!prevError.empty()) text = prevError + " | iMessage: " + text;
    fail(rec.ID, text);
    return;
  }
  std::string uncertain = timedOut ? se->text() : std::string();
  if (chatDB()) {
    saveFailed(state_.update(rec.ID, [&](JobRecord& r) {
      r.Status = JobStatus::confirming;
      r.Uncertain = uncertain;
      r.PrevError = prevError;
      return true;
    }));
    logf(fmt::format("job {} handed to Messages ({}) for {}; confirming in chat.db", rec.ID, service.text(),
                     maskAddr(rec.To)));
    kickWatch();
  } else if (!uncertain.empty()) {
    fail(rec.ID, uncertain);
  } else {
    logf(fmt::format(
        "job {} handed to Messages ({}); chat.db is not readable, so it is reported as sent without confirmation",
        rec.ID, service.text()));
    markSent(rec.ID, now_(), 0, true);
  }
}

void Relay::resendIMessage(StopToken ctx, const std::string& id) {
  auto rec = state_.seen(id);
  if (!rec || rec->Status != JobStatus::sending || rec->Tried.empty() || rec->Tried.back() != Service::sms) return;
  pace(ctx);
  std::string prev = rec->PrevError;
  sendVia(ctx, prev, std::move(*rec));
  trigger();
}

void Relay::recoverInterrupted() {
  for (const auto& rec : state_.open()) {
    if (rec.Status != JobStatus::sending) continue;
    saveFailed(state_.update(rec.ID, [](JobRecord& r) {
      r.Status = JobStatus::confirming;
      r.Uncertain = kInterrupted;
      return true;
    }));
    logf(fmt::format("job {} was being sent when the relay stopped; checking chat.db instead of sending it again",
                     rec.ID));
  }
}

void Relay::fail(const std::string& id, const std::string& textIn) {
  std::string text(cutUtf8(textIn, kMaxFailureBytes));
  std::string at = iso(now_());
  settleJob(JobResult{id, JobStatus::failed, text, at}, [&](JobRecord& r) {
    r.Status = JobStatus::failed;
    r.Error = text;
    r.At = at;
    r.WatchUntil = kZeroTime;
  });
  logf(fmt::format("job {} failed: {}", id, text));
  auto [code, message] = eventError(text);
  Json fields{{"id", id}, {"error", code}};
  if (!message.empty()) fields["message"] = message;
  emit(events, "failed", fields);
}

void Relay::markSent(const std::string& id, SysTime sendTime, std::int64_t row, bool unconfirmed) {
  std::string at = iso(sendTime);
  SysTime watch = now_() + t_.deliveryWatch;
  settleJob(JobResult{id, JobStatus::sent, "", at}, [&](JobRecord& r) {
    r.Status = JobStatus::sent;
    r.At = at;
    r.Error.clear();
    if (row != 0) r.RowID = row;
    r.WatchUntil = unconfirmed && row == 0 ? r.StartedAt + t_.findWindow : watch;
  });
  logf(unconfirmed ? fmt::format("job {} sent (Messages accepted it; the iPhone has not confirmed yet)", id)
                   : fmt::format("job {} sent", id));
  emit(events, "sent", Json{{"id", id}, {"confirmed", !unconfirmed}});
}

void Relay::markDelivered(const std::string& id, SysTime deliveredAt) {
  std::string at = iso(deliveredAt);
  settleJob(JobResult{id, JobStatus::delivered, "", at}, [&](JobRecord& r) {
    r.Status = JobStatus::delivered;
    r.DeliveredAt = at;
    r.WatchUntil = kZeroTime;
  });
  logf(fmt::format("job {} delivered", id));
}

}  // namespace qp
