// relay-state.json read straight into the records, event by event, without
// a document tree. Only the file as this relay writes it is read here; any
// text that would need the general reader's mending or merging (invalid
// UTF-8, a repeated key, a member this version does not know, a value of
// another type than the shape allows, nesting deeper than the format) is
// left to it, so both always give the same records.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "relay/state_file.h"
#include "util/utf8.h"

namespace qp {
namespace {

// Where a value or key goes, by the container it is read in.
enum class In { nothing, root, jobs, job, tried, skip, results, result, receivedList, received };

// The top level's members, then a job's, then a pending item's: one bit each
// to notice a key that comes twice.
enum class RootKey {
  lastInboundRowId,
  inboundStarted,
  jobs,
  pendingResults,
  pendingReceived,
  lastSyncAt,
  updateRequired,
  receivedDay,
  receivedToday,
  none
};
// The values double as bit positions in jobSeen_: id is bit 0 and handledAt bit 15. The mask is an
// unsigned, so the list can't outgrow its bits. none gets no bit, as key() refuses it first.
enum class JobKey {
  id,
  to,
  text,
  status,
  error,
  at,
  deliveredAt,
  service,
  tried,
  startedAt,
  rowId,
  skip,
  uncertain,
  prevError,
  watchUntil,
  handledAt,
  none
};
// Shared by both kinds of pending item. One item at most is open at a time, so a single mask,
// itemSeen_, serves both.
enum class ItemKey { id, status, error, at, from, text, receivedAt, localId, none };

RootKey rootKey(std::string_view k) {
  static constexpr std::pair<std::string_view, RootKey> kKeys[] = {
      {"lastInboundRowId", RootKey::lastInboundRowId},
      {"inboundStarted", RootKey::inboundStarted},
      {"jobs", RootKey::jobs},
      {"pendingResults", RootKey::pendingResults},
      {"pendingReceived", RootKey::pendingReceived},
      {"lastSyncAt", RootKey::lastSyncAt},
      {"updateRequired", RootKey::updateRequired},
      {"receivedDay", RootKey::receivedDay},
      {"receivedToday", RootKey::receivedToday},
  };
  for (const auto& [name, key] : kKeys)
    if (name == k) return key;
  return RootKey::none;
}

// The names have to match those in the header's fields template. A member missing here makes
// readPlainStateFile give nullopt for a file that holds it, so the general reader takes over:
// slower, but with nothing lost.
JobKey jobKey(std::string_view k) {
  static constexpr std::pair<std::string_view, JobKey> kKeys[] = {
      {"id", JobKey::id},
      {"to", JobKey::to},
      {"text", JobKey::text},
      {"status", JobKey::status},
      {"error", JobKey::error},
      {"at", JobKey::at},
      {"deliveredAt", JobKey::deliveredAt},
      {"service", JobKey::service},
      {"tried", JobKey::tried},
      {"startedAt", JobKey::startedAt},
      {"rowId", JobKey::rowId},
      {"skip", JobKey::skip},
      {"uncertain", JobKey::uncertain},
      {"prevError", JobKey::prevError},
      {"watchUntil", JobKey::watchUntil},
      {"handledAt", JobKey::handledAt},
  };
  for (const auto& [name, key] : kKeys)
    if (name == k) return key;
  return JobKey::none;
}

// The flag keeps the two kinds apart: "text" is a member of a received item, but in a result it
// gives none and the read stops.
ItemKey itemKey(std::string_view k, bool result) {
  if (result) {
    if (k == "id") return ItemKey::id;
    if (k == "status") return ItemKey::status;
    if (k == "error") return ItemKey::error;
    if (k == "at") return ItemKey::at;
  } else {
    if (k == "from") return ItemKey::from;
    if (k == "text") return ItemKey::text;
    if (k == "receivedAt") return ItemKey::receivedAt;
    if (k == "localId") return ItemKey::localId;
  }
  return ItemKey::none;
}

// A state machine fed by either PlainScanner or the library's parser. in_ names the open
// container; no stack is needed, since each kind of container has one possible parent. An event
// that returns false ends the read, and the records filled so far are then incomplete and must be
// dropped.
class StateSax {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit StateSax(StateFile& f) : f_(f) {}

  bool null() {
    // Null reads as absent everywhere below the top; a null job is no job,
    // unless the same id came before (the later value would win).
    switch (in_) {
      // The member keeps its default. For the two pending lists this is the usual case, as an
      // empty list is written as null.
      case In::root:
        return true;
      case In::jobs:
        return f_.Jobs.find(jobId_) == f_.Jobs.end();
      case In::job:
        return true;
      case In::tried:
      case In::skip:
        return true;  // an element that is not of the list's type is passed over
      case In::result:
      case In::received:
        return true;
      default:
        return false;  // a null pending item, or the whole document
    }
  }
  bool boolean(bool v) {
    if (in_ != In::root) return false;
    if (root_ == RootKey::inboundStarted)
      f_.InboundStarted = v;
    else if (root_ == RootKey::updateRequired)
      f_.UpdateRequired = v;
    else
      return false;
    return true;
  }
  bool number_integer(number_integer_t v) { return integer(v); }
  bool number_unsigned(number_unsigned_t v) {
    // The library reports integers without a minus sign as unsigned. Above 9223372036854775807 the
    // cast below could not keep the value, so such a number is refused.
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) return false;
    return integer(static_cast<std::int64_t>(v));
  }
  // Refuses 1.0 and 1e3 as well, and integers too large for 64 bits, which the library hands over
  // as floating point.
  bool number_float(number_float_t, const string_t&) { return false; }
  bool binary(binary_t&) { return false; }
  // The argument is the caller's own string and is not needed again after the event, so its memory
  // is moved into the record.
  bool string(string_t& v) {
    switch (in_) {
      case In::root:
        if (root_ == RootKey::lastSyncAt)
          f_.LastSyncAt = std::move(v);
        else if (root_ == RootKey::receivedDay)
          f_.ReceivedDay = std::move(v);
        else
          return false;
        return true;
      case In::job:
        return jobText(v);
      case In::tried:
        job_.Tried.push_back(Named<Service>::read(v));
        return true;
      case In::result:
      case In::received:
        return itemText(v);
      default:
        return false;
    }
  }
  bool start_object(std::size_t) {
    switch (in_) {
      case In::nothing:
        in_ = In::root;
        return true;
      case In::root:
        if (root_ != RootKey::jobs) return false;
        in_ = In::jobs;
        return true;
      case In::jobs:
        // finishJob moved the last job out, and the held-back texts still belong to it: without
        // clearing them, a job with no "startedAt" would inherit the time of the job before.
        // jobId_ stays, because key() has just set it for this job.
        job_ = JobRecord{};
        jobSeen_ = 0;
        statusText_.clear();
        serviceText_.clear();
        startedAt_.clear();
        watchUntil_.clear();
        handledAt_.clear();
        in_ = In::job;
        return true;
      case In::results:
        // The item joins its list before its members arrive; itemText and end_object then reach it
        // through back().
        f_.PendingResults.emplace_back();
        itemSeen_ = 0;
        statusText_.clear();
        in_ = In::result;
        return true;
      case In::receivedList:
        f_.PendingReceived.emplace_back();
        itemSeen_ = 0;
        in_ = In::received;
        return true;
      default:
        return false;
    }
  }
  bool key(string_t& k) {
    // Directly under "jobs" a key is a job's id, not a member name, so any text is accepted. A
    // repeated id is noticed later, in finishJob.
    if (in_ == In::jobs) {
      jobId_ = std::move(k);
      return true;
    }
    return key(std::string_view(k));
  }
  // The form PlainScanner calls, with a view into the file's text; the library calls the one above
  // with a string.
  bool key(std::string_view k) {
    switch (in_) {
      case In::root: {
        root_ = rootKey(k);
        if (root_ == RootKey::none) return false;
        return once(rootSeen_, static_cast<unsigned>(root_));
      }
      case In::jobs:
        jobId_.assign(k);
        return true;
      case In::job:
        field_ = jobKey(k);
        if (field_ == JobKey::none) return false;
        return once(jobSeen_, static_cast<unsigned>(field_));
      case In::result:
      case In::received:
        item_ = itemKey(k, in_ == In::result);
        if (item_ == ItemKey::none) return false;
        return once(itemSeen_, static_cast<unsigned>(item_));
      default:
        return false;
    }
  }
  bool end_object() {
    switch (in_) {
      case In::root:
        in_ = In::nothing;
        // Set when the outermost object closes, so that the callers can tell a complete document
        // from one that merely raised no objection.
        done_ = true;
        return true;
      case In::jobs:
        in_ = In::root;
        return true;
      case In::job:
        in_ = In::jobs;
        return finishJob();
      case In::result:
        in_ = In::results;
        // Runs even if the item had no "status" or a null one: the text is then empty, since
        // start_object cleared it.
        f_.PendingResults.back().Status = Named<JobStatus>::read(statusText_);
        statusText_.clear();
        return true;
      case In::received:
        in_ = In::receivedList;
        return true;
      default:
        return false;
    }
  }
  // The container alone doesn't settle what a list is for, so the last key seen decides as well. A
  // list under any other member is refused.
  bool start_array(std::size_t) {
    if (in_ == In::root && root_ == RootKey::pendingResults) {
      in_ = In::results;
      return true;
    }
    if (in_ == In::root && root_ == RootKey::pendingReceived) {
      in_ = In::receivedList;
      return true;
    }
    if (in_ == In::job && field_ == JobKey::tried) {
      job_.Tried.clear();
      in_ = In::tried;
      return true;
    }
    if (in_ == In::job && field_ == JobKey::skip) {
      job_.Skip.clear();
      in_ = In::skip;
      return true;
    }
    return false;
  }
  bool end_array() {
    switch (in_) {
      case In::results:
      case In::receivedList:
        in_ = In::root;
        return true;
      case In::tried:
      case In::skip:
        in_ = In::job;
        return true;
      default:
        return false;
    }
  }
  // Called by the library on a syntax error; the false returned here becomes the result of
  // sax_parse.
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  [[nodiscard]] bool done() const { return done_; }

 private:
  // Records a key and tells whether it is new. For rowId, bit 10, the mask is 1024: the first call
  // sets it and returns true, the second finds it set and returns false.
  static bool once(unsigned& seen, unsigned bit) {
    unsigned mask = 1u << bit;
    if ((seen & mask) != 0) return false;
    seen |= mask;
    return true;
  }

  bool integer(std::int64_t v) {
    switch (in_) {
      case In::root:
        if (root_ == RootKey::lastInboundRowId)
          f_.LastInboundRowID = v;
        else if (root_ == RootKey::receivedToday)
          f_.ReceivedToday = v;
        else
          return false;
        return true;
      case In::job:
        if (field_ != JobKey::rowId) return false;
        job_.RowID = v;
        return true;
      case In::skip:
        job_.Skip.push_back(v);
        return true;
      default:
        return false;
    }
  }

  // Status, service and the three times are kept as text and converted in finishJob, so an absent
  // member takes the same path as an empty one. Members that don't hold text, such as rowId, fall
  // to the default and end the read.
  bool jobText(string_t& v) {
    switch (field_) {
      case JobKey::id:
        job_.ID = std::move(v);
        return true;
      case JobKey::to:
        job_.To = std::move(v);
        return true;
      case JobKey::text:
        job_.Text = std::move(v);
        return true;
      case JobKey::status:
        statusText_ = std::move(v);
        return true;
      case JobKey::error:
        job_.Error = std::move(v);
        return true;
      case JobKey::at:
        job_.At = std::move(v);
        return true;
      case JobKey::deliveredAt:
        job_.DeliveredAt = std::move(v);
        return true;
      case JobKey::service:
        serviceText_ = std::move(v);
        return true;
      case JobKey::startedAt:
        startedAt_ = std::move(v);
        return true;
      case JobKey::uncertain:
        job_.Uncertain = std::move(v);
        return true;
      case JobKey::prevError:
        job_.PrevError = std::move(v);
        return true;
      case JobKey::watchUntil:
        watchUntil_ = std::move(v);
        return true;
      case JobKey::handledAt:
        handledAt_ = std::move(v);
        return true;
      default:
        return false;
    }
  }

  bool itemText(string_t& v) {
    if (in_ == In::result) {
      JobResult& r = f_.PendingResults.back();
      switch (item_) {
        case ItemKey::id:
          r.ID = std::move(v);
          return true;
        case ItemKey::status:
          statusText_ = std::move(v);
          return true;
        case ItemKey::error:
          r.Error = std::move(v);
          return true;
        case ItemKey::at:
          r.At = std::move(v);
          return true;
        default:
          return false;
      }
    }
    Received& r = f_.PendingReceived.back();
    switch (item_) {
      case ItemKey::from:
        r.From = std::move(v);
        return true;
      case ItemKey::text:
        r.Text = std::move(v);
        return true;
      case ItemKey::receivedAt:
        r.ReceivedAt = std::move(v);
        return true;
      case ItemKey::localId:
        r.LocalID = std::move(v);
        return true;
      default:
        return false;
    }
  }

  // Completes the job when its object closes. A time that was absent or null is an empty text
  // here, which parseStateTime turns into the unset time.
  bool finishJob() {
    job_.Status = Named<JobStatus>::read(statusText_);
    job_.Service = Named<qp::Service>::read(serviceText_);
    job_.StartedAt = parseStateTime(startedAt_);
    job_.WatchUntil = parseStateTime(watchUntil_);
    job_.HandledAt = parseStateTime(handledAt_);
    // Has to come before jobId_ is moved into the map below, or the record would get whatever the
    // move left behind.
    if (job_.ID.empty()) job_.ID = jobId_;
    // The file holds the jobs in ascending order, so each one goes at the end.
    size_t before = f_.Jobs.size();
    // The end hint makes each insertion cheap for ascending ids; ids in another order still land
    // correctly, with a search. The call returns no flag for a duplicate, hence the comparison of
    // sizes.
    f_.Jobs.emplace_hint(f_.Jobs.end(), std::move(jobId_), std::move(job_));
    return f_.Jobs.size() != before;  // an id that came twice: the general reader merges
  }

  StateFile& f_;
  In in_ = In::nothing;
  bool done_ = false;
  RootKey root_ = RootKey::none;
  unsigned rootSeen_ = 0;
  std::string jobId_;
  JobRecord job_;
  JobKey field_ = JobKey::none;
  unsigned jobSeen_ = 0;
  // Texts of the open job or result, waiting for its closing brace; statusText_ serves both kinds.
  std::string statusText_, serviceText_, startedAt_, watchUntil_, handledAt_;
  ItemKey item_ = ItemKey::none;
  unsigned itemSeen_ = 0;
};

// The file as written, scanned without the library's lexer, which copies
// every character through its token buffer: ASCII strings without escapes,
// integers of up to 18 digits, the three words, nesting no deeper than the
// format. Anything else, valid JSON or not, is left to the library's parser
// (false); so is anything the records refuse.
class PlainScanner {
 public:
  PlainScanner(std::string_view text, StateSax& sax) : s_(text), sax_(sax) {}

  // Blanks after the document, such as the final newline, are accepted; any other trailing
  // character makes the scan fail.
  bool run() {
    if (!value()) return false;
    space();
    return at_ == s_.size() && sax_.done();
  }

 private:
  // The format reaches four levels: the root, "jobs", one job, and its "tried" or "skip" list. The
  // limit also bounds the recursion through value().
  static constexpr size_t kMaxDepth = 8;

  void space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\t' || s_[at_] == '\r')) ++at_;
  }
  // Leading blanks are skipped even when the character doesn't match, so a failed call moves the
  // cursor past blanks but nothing else.
  bool eat(char c) {
    space();
    if (at_ >= s_.size() || s_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool peek(char c) {
    space();
    return at_ < s_.size() && s_[at_] == c;
  }
  // The text of a string whose opening quote is at the cursor.
  bool text(std::string_view& out) {
    size_t start = ++at_;
    while (at_ < s_.size()) {
      auto c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') {
        out = s_.substr(start, at_ - start);
        ++at_;
        return true;
      }
      // The result is a view of the raw bytes, so a string whose value differs from its bytes, as
      // with an escape, can't be given this way.
      if (c < 0x20 || c >= 0x80 || c == '\\') return false;
      ++at_;
    }
    return false;
  }
  // Near the end of the text substr gives a shorter piece, so "tru" simply compares unequal.
  // Letters that follow a full word are caught by the caller, which expects a comma, a closing
  // bracket or the end.
  bool word(std::string_view w) {
    if (s_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  bool number() {
    bool negative = s_[at_] == '-';
    if (negative) ++at_;
    size_t start = at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    size_t digits = at_ - start;
    // Refuses a lone minus sign and leading zeros such as "07". Eighteen digits stay below 2^63,
    // so the sum below can't overflow.
    if (digits == 0 || digits > 18 || (digits > 1 && s_[start] == '0')) return false;
    if (at_ < s_.size() && (s_[at_] == '.' || s_[at_] == 'e' || s_[at_] == 'E')) return false;
    std::int64_t v = 0;
    for (size_t i = start; i < at_; ++i) v = v * 10 + (s_[i] - '0');
    return sax_.number_integer(negative ? -v : v);
  }
  bool value() {
    space();
    if (at_ >= s_.size()) return false;
    char c = s_[at_];
    if (c == '{') return object();
    if (c == '[') return list();
    if (c == '"') {
      std::string_view v;
      if (!text(v)) return false;
      // StateSax moves from the string it is given, so the view is copied into one it may take.
      std::string owned(v);
      return sax_.string(owned);
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    if (c == 't') return word("true") && sax_.boolean(true);
    if (c == 'f') return word("false") && sax_.boolean(false);
    if (c == 'n') return word("null") && sax_.null();
    return false;
  }
  bool object() {
    ++at_;
    // depth_ isn't restored on failure, as a false return ends the whole scan.
    if (++depth_ > kMaxDepth || !sax_.start_object(0)) return false;
    if (!eat('}')) {
      do {
        std::string_view k;
        // peek leaves the cursor on the opening quote, where text() needs it, and the key is
        // reported before the value so that StateSax knows where the value goes. After a comma
        // another key must follow, so {"a":1,} fails.
        if (!peek('"') || !text(k) || !sax_.key(k) || !eat(':') || !value()) return false;
      } while (eat(','));
      if (!eat('}')) return false;
    }
    --depth_;
    return sax_.end_object();
  }
  bool list() {
    ++at_;
    if (++depth_ > kMaxDepth || !sax_.start_array(0)) return false;
    if (!eat(']')) {
      do {
        // A comma before the closing bracket fails here, because value() accepts no ']'.
        if (!value()) return false;
      } while (eat(','));
      if (!eat(']')) return false;
    }
    --depth_;
    return sax_.end_array();
  }

  std::string_view s_;
  StateSax& sax_;
  size_t at_ = 0;
  size_t depth_ = 0;
};

}  // namespace

std::optional<StateFile> readPlainStateFile(std::string_view text) {
  {
    // Each attempt gets its own records and its own StateSax: a scan that fails midway leaves some
    // jobs already stored, and reading on into them would report those as repeated.
    StateFile f;
    StateSax sax(f);
    if (PlainScanner(text, sax).run()) return f;
  }
  // Escapes, non-ASCII text, other numbers: the library's lexer reads them.
  if (!validUtf8(text)) return std::nullopt;
  StateFile f;
  StateSax sax(f);
  try {
    // The parser also refuses text after the document. A refusal by StateSax and a syntax error
    // both end as nullopt, and the caller turns to the general reader.
    if (!Json::sax_parse(text, &sax) || !sax.done()) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return f;
}

}  // namespace qp
