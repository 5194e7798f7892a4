/*
 * Converts the relay's state between its records and a JSON document, and points in time between
 * SysTime and text. formatStateTime writes the times and stateTime wraps it; with parseStateTime
 * it serves the job members that the header's fields template marks as converted. toJson builds
 * the document, while stateFileFromJson takes one apart and passes over what it can't use. Because
 * that reading is lenient, a document has to be held against stateFileShape first, or damage would
 * read as an empty state.
 */
#include "relay/state_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace qp {
namespace {

void putText(Json& o, const char* key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}

}  // namespace

namespace {

// Two digits of v at out.
void twoDigits(char* out, unsigned v) {
  // v has to be below 100: 42 gives '4' and '2', but 100 would give ':' as its first character.
  out[0] = static_cast<char>('0' + v / 10);
  out[1] = static_cast<char>('0' + v % 10);
}

// The digits at s[pos, pos + n) as a number, or -1.
int number(std::string_view s, size_t pos, size_t n) {
  // The caller makes sure that pos + n lies within s, as nothing is checked here. With n of 0 the
  // result is 0, not -1.
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

size_t formatStateTime(SysTime t, char* out) {
  using namespace std::chrono;
  // The direct path below has room for a four-digit year, so a time that writableTime refuses
  // takes the slower way through isoSeconds.
  if (!writableTime(t)) {
    std::string slow = isoSeconds(t);
    auto ms = t.time_since_epoch().count() % 1000;
    // The remainder takes the sign of the count, so 1 ms before 1970 gives -1; adding 1000 makes
    // it 999, counted forward from the whole second below.
    if (ms < 0) ms += 1000;
    if (ms != 0) {
      std::string frac = fmt::format("{:03d}", ms);
      while (!frac.empty() && frac.back() == '0') frac.pop_back();
      slow.insert(slow.size() - 1, "." + frac);
    }
    size_t n = std::min(slow.size(), kStateTimeMax);
    slow.copy(out, n);
    return n;
  }
  // Rounding down, not toward zero, keeps t - day from being negative, which twoDigits needs: 1 ms
  // before 1970 is 23:59:59.999 on 1969-12-31.
  auto day = floor<days>(t);
  year_month_day ymd(day);
  hh_mm_ss clock(t - day);
  auto y = static_cast<unsigned>(static_cast<int>(ymd.year()));
  twoDigits(out, y / 100);
  twoDigits(out + 2, y % 100);
  out[4] = '-';
  twoDigits(out + 5, static_cast<unsigned>(ymd.month()));
  out[7] = '-';
  twoDigits(out + 8, static_cast<unsigned>(ymd.day()));
  out[10] = 'T';
  twoDigits(out + 11, static_cast<unsigned>(clock.hours().count()));
  out[13] = ':';
  twoDigits(out + 14, static_cast<unsigned>(clock.minutes().count()));
  out[16] = ':';
  twoDigits(out + 17, static_cast<unsigned>(clock.seconds().count()));
  size_t n = 19;
  auto ms = static_cast<unsigned>(clock.subseconds().count());
  // Trailing zeros are left out digit by digit: 500 gives ".5", 250 gives ".25" and 5 gives
  // ".005".
  if (ms != 0) {
    out[n++] = '.';
    out[n++] = static_cast<char>('0' + ms / 100);
    if (ms % 100 != 0) out[n++] = static_cast<char>('0' + ms / 10 % 10);
    if (ms % 10 != 0) out[n++] = static_cast<char>('0' + ms % 10);
  }
  out[n++] = 'Z';
  return n;
}

std::string stateTime(SysTime t) {
  char buf[kStateTimeMax];
  return std::string(buf, formatStateTime(t, buf));
}

SysTime parseStateTime(std::string_view text) {
  using namespace std::chrono;
  // The form written here, "YYYY-MM-DDTHH:MM:SS[.fff]Z", read directly; any
  // other text (offsets, long fractions, impossible dates) by the general parser.
  size_t size = text.size();
  // The length is tested first, so the fixed positions after it are in bounds: 20 characters
  // without a fraction, up to 24 with three digits.
  if (size >= 20 && size <= 24 && text[4] == '-' && text[7] == '-' && text[10] == 'T' && text[13] == ':' &&
      text[16] == ':' && text[size - 1] == 'Z' && (size == 20 || text[19] == '.')) {
    int y = number(text, 0, 4), mo = number(text, 5, 2), d = number(text, 8, 2);
    int h = number(text, 11, 2), mi = number(text, 14, 2), sec = number(text, 17, 2);
    // A length of 21 is a point with no digits after it; it counts as -1 and so goes to the
    // general parser.
    int frac = size > 21 ? number(text, 20, size - 21) : (size == 20 ? 0 : -1);
    year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    if (y >= 1 && mo >= 0 && d >= 0 && ymd.ok() && h >= 0 && h <= 23 && mi >= 0 && mi <= 59 && sec >= 0 && sec <= 59 &&
        frac >= 0) {
      for (size_t i = size; i < 24; ++i) frac *= 10;  // "5" is 500 ms
      if (size == 20) frac = 0;
      return SysTime(sys_days(ymd).time_since_epoch() + hours(h) + minutes(mi) + seconds(sec) + milliseconds(frac));
    }
  }
  auto t = parseRFC3339(text);
  return t ? *t : kZeroTime;
}

Json toJson(const JobRecord& j) { return JsonFieldWriter::write(j); }

Json toJson(const StateFile& f) {
  // Members come out in the order they are set, and stateFileText has to produce the same bytes,
  // so a change here needs the same change there.
  Json o = Json::object();
  o["lastInboundRowId"] = f.LastInboundRowID;
  o["inboundStarted"] = f.InboundStarted;
  // The map is already unique and in order: append, since the ordered object
  // looks every key up by a linear search and would make a save quadratic.
  Json jobs = Json::object();
  auto& members = static_cast<Json::object_t::Container&>(jobs.get_ref<Json::object_t&>());
  members.reserve(f.Jobs.size());
  for (const auto& [id, rec] : f.Jobs) members.emplace_back(id, toJson(rec));
  o["jobs"] = std::move(jobs);
  // An empty list is written as null; stateFileFromJson accepts arrays alone, so null comes back
  // as an empty list.
  if (f.PendingResults.empty()) {
    o["pendingResults"] = nullptr;
  } else {
    Json list = Json::array();
    for (const auto& r : f.PendingResults) list.push_back(toJson(r));
    o["pendingResults"] = std::move(list);
  }
  if (f.PendingReceived.empty()) {
    o["pendingReceived"] = nullptr;
  } else {
    Json list = Json::array();
    for (const auto& r : f.PendingReceived) list.push_back(toJson(r));
    o["pendingReceived"] = std::move(list);
  }
  putText(o, "lastSyncAt", f.LastSyncAt);
  if (f.UpdateRequired) o["updateRequired"] = true;
  putText(o, "receivedDay", f.ReceivedDay);
  if (f.ReceivedToday != 0) o["receivedToday"] = f.ReceivedToday;
  return o;
}

JobRecord jobRecordFromJson(const Json& j) { return JsonFieldReader::readLenient<JobRecord>(j); }

const JsonShape& stateFileShape() {
  static const JsonShape shape = [] {
    // Times need only be text here: one that can't be read becomes the unset time in
    // parseStateTime instead of making the file damaged.
    JsonShape times = shapeText();
    JsonShape job = shapeObject({
        {"id", shapeText()},
        {"to", shapeText()},
        {"text", shapeText()},
        {"status", shapeText()},
        {"error", shapeText()},
        {"at", shapeText()},
        {"deliveredAt", shapeText()},
        {"service", shapeText()},
        {"tried", shapeList(shapeText())},
        {"startedAt", times},
        {"rowId", shapeInteger()},
        {"skip", shapeList(shapeInteger())},
        {"uncertain", shapeText()},
        {"prevError", shapeText()},
        {"watchUntil", times},
        {"handledAt", times},
    });
    JsonShape result =
        shapeObject({{"id", shapeText()}, {"status", shapeText()}, {"error", shapeText()}, {"at", shapeText()}});
    JsonShape received = shapeObject(
        {{"from", shapeText()}, {"text", shapeText()}, {"receivedAt", shapeText()}, {"localId", shapeText()}});
    return shapeObject({
        {"lastInboundRowId", shapeInteger()},
        {"inboundStarted", shapeBoolean()},
        {"jobs", shapeMap(job)},
        {"pendingResults", shapeList(result)},
        {"pendingReceived", shapeList(received)},
        {"lastSyncAt", shapeText()},
        {"updateRequired", shapeBoolean()},
        {"receivedDay", shapeText()},
        {"receivedToday", shapeInteger()},
    });
  }();
  return shape;
}

StateFile stateFileFromJson(const Json& j) {
  StateFile f;
  f.LastInboundRowID = jsonInt(j, "lastInboundRowId");
  f.InboundStarted = jsonBool(j, "inboundStarted");
  if (const Json* jobs = jsonMember(j, "jobs"); jobs != nullptr && jobs->is_object()) {
    for (auto it = jobs->begin(); it != jobs->end(); ++it) {
      if (!it.value().is_object()) continue;
      JobRecord rec = jobRecordFromJson(it.value());
      // A record without its own id takes the key. One whose id differs keeps it, and is still
      // stored under the key.
      if (rec.ID.empty()) rec.ID = it.key();
      f.Jobs[it.key()] = std::move(rec);
    }
  }
  if (const Json* list = jsonMember(j, "pendingResults"); list != nullptr && list->is_array()) {
    for (const auto& e : *list) {
      // The item is appended whatever fromJson returns, so the list keeps its length and order
      // even when an item is damaged.
      JobResult r;
      (void)fromJson(e, r);  // a damaged item keeps what could be read
      f.PendingResults.push_back(std::move(r));
    }
  }
  if (const Json* list = jsonMember(j, "pendingReceived"); list != nullptr && list->is_array()) {
    for (const auto& e : *list) {
      Received r;
      (void)fromJson(e, r);
      f.PendingReceived.push_back(std::move(r));
    }
  }
  f.LastSyncAt = jsonString(j, "lastSyncAt");
  f.UpdateRequired = jsonBool(j, "updateRequired");
  f.ReceivedDay = jsonString(j, "receivedDay");
  f.ReceivedToday = jsonInt(j, "receivedToday");
  return f;
}

}  // namespace qp
