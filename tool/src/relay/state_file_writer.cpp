// relay-state.json written straight into one buffer: the bytes nlohmann's
// two-space dump of toJson(f) would give, without building that document.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "relay/state_file.h"
#include "util/utf8.h"

namespace qp {
namespace {

// Written through a cursor into a buffer grown ahead of each write, so that
// a member costs a few copies rather than a string append per piece.
class StateWriter {
 public:
  // Writes into `buffer`, whose memory is reused: a save every few seconds
  // then touches no fresh pages.
  StateWriter(size_t sizeHint, std::string buffer) : out_(std::move(buffer)) {
    grow(std::max({sizeHint, out_.capacity(), size_t{256}}));
  }

  // Opens an object or list whose first member comes next.
  void open(char bracket) {
    put(bracket);
    first_ = true;
  }
  // Closes it at `indent`, after its last member.
  void close(char bracket, int indent) {
    newline(indent, false);
    put(bracket);
    first_ = false;
  }
  // The separator and indentation before a member or element.
  void next(int indent) {
    newline(indent, !first_);
    first_ = false;
  }
  void key(int indent, std::string_view k) {
    next(indent);
    quoted(k);
    put(": ");
  }
  // A member name of the format itself: plain ASCII, so it needs no look
  // for characters to escape.
  void name(int indent, std::string_view k) {
    next(indent);
    char* at = room(k.size() + 4);
    at[0] = '"';
    std::memcpy(at + 1, k.data(), k.size());
    std::memcpy(at + 1 + k.size(), "\": ", 3);
    used_ += k.size() + 4;
  }
  void integer(std::int64_t v) {
    char* at = room(24);  // every 64-bit integer fits
    auto [end, ec] = std::to_chars(at, at + 24, v);
    (void)ec;
    used_ += static_cast<size_t>(end - at);
  }
  void boolean(bool v) { put(v ? std::string_view("true") : std::string_view("false")); }
  void null() { put("null"); }
  void put(std::string_view s) {
    std::memcpy(room(s.size()), s.data(), s.size());
    used_ += s.size();
  }
  void put(char c) {
    *room(1) = c;
    ++used_;
  }
  // A JSON string as the library writes it: only '"', '\\' and control
  // characters escaped, other bytes as they are; invalid UTF-8 goes through
  // the library itself, which writes it as U+FFFD.
  void quoted(std::string_view s) {
    size_t plain = plainPrefix(s);
    char* at = room(plain + 2);
    at[0] = '"';
    std::memcpy(at + 1, s.data(), plain);
    used_ += plain + 1;
    if (plain < s.size()) escapedRest(s, plain);
    put('"');
  }
  // A piece written before, in the place of a member or element.
  void again(std::string_view piece) {
    put(piece);
    first_ = false;
  }
  [[nodiscard]] size_t mark() const { return used_; }
  [[nodiscard]] std::string_view since(size_t mark) const { return {out_.data() + mark, used_ - mark}; }
  std::string take() {
    out_.resize(used_);
    return std::move(out_);
  }

 private:
  static constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[static_cast<size_t>(c)] = c != '"' && c != '\\';
    return plain;
  }();

  // How many leading bytes need no escape: printable ASCII other than '"'
  // and '\\'. Eight bytes at a time while none of them is special.
  static size_t plainPrefix(std::string_view s) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
    auto hasZeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      // Bytes below 0x20 or from 0x80 up, '"', '\\'.
      std::uint64_t special = ((w - kOnes * 0x20) | w) & kHigh;
      special |= hasZeroByte(w ^ (kOnes * '"')) | hasZeroByte(w ^ (kOnes * '\\'));
      if (special != 0) break;
    }
    while (i < s.size() && kPlain[static_cast<unsigned char>(s[i])]) ++i;
    return i;
  }

  // A buffer of `size` characters, the first used_ kept: the rest is written
  // before it is read, so it is not cleared first (a whole file's worth of
  // zeroes per save otherwise).
  void grow(size_t size) {
    out_.resize_and_overwrite(size, [](char*, size_t n) { return n; });
  }

  // Room for n more characters at the cursor.
  char* room(size_t n) {
    if (used_ + n > out_.size()) grow(std::max(out_.size() * 2, used_ + n));
    return out_.data() + used_;
  }
  // A comma when asked, the line break and the indentation.
  void newline(int indent, bool comma) {
    static constexpr std::string_view kBreak = ",\n                                ";
    auto n = static_cast<size_t>(indent) + 1;
    if (n + 1 > kBreak.size()) n = kBreak.size() - 1;  // deeper than the file goes
    put(kBreak.substr(comma ? 0 : 1, n + (comma ? 1 : 0)));
  }
  void escapedRest(std::string_view s, size_t from) {
    if (!validUtf8(s.substr(from))) {
      // Drop the opening quote and what was copied: the library writes the whole string.
      used_ -= from + 1;
      std::string whole = dumpCompact(Json(std::string(s)));
      put(std::string_view(whole).substr(0, whole.size() - 1));  // the closing quote comes after
      return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t i = from; i < s.size(); ++i) {
      auto c = static_cast<unsigned char>(s[i]);
      switch (c) {
        case '"':
          put("\\\"");
          break;
        case '\\':
          put("\\\\");
          break;
        case '\b':
          put("\\b");
          break;
        case '\t':
          put("\\t");
          break;
        case '\n':
          put("\\n");
          break;
        case '\f':
          put("\\f");
          break;
        case '\r':
          put("\\r");
          break;
        default:
          if (c < 0x20) {
            put("\\u00");
            put(kHex[c >> 4]);
            put(kHex[c & 0xf]);
          } else {
            put(static_cast<char>(c));
          }
      }
    }
  }

  std::string out_;
  size_t used_ = 0;
  bool first_ = true;
};

// The members of one record, driven by its `fields` description, at `indent`.
class RecordWriter {
 public:
  RecordWriter(StateWriter& w, int indent) : w_(w), indent_(indent) {}

  void text(const char* key, const std::string& v, Omit omit = Omit::never) {
    if (omit == Omit::whenEmpty && v.empty()) return;
    w_.name(indent_, key);
    w_.quoted(v);
  }
  template <typename T>
  void integer(const char* key, T v, Omit omit = Omit::never) {
    if (omit == Omit::whenEmpty && v == 0) return;
    w_.name(indent_, key);
    w_.integer(v);
  }
  template <typename E>
  void named(const char* key, const Named<E>& v, Omit omit = Omit::never) {
    text(key, v.text(), omit);
  }
  // Every converted member of the file is a point in time, written by
  // formatStateTime (stateTime's own form) without a string of its own.
  template <typename T, typename ToText, typename FromText>
  void converted(const char* key, const T& v, ToText, FromText, Omit omit = Omit::never) {
    static_assert(std::same_as<T, SysTime>);
    char buf[kStateTimeMax];
    size_t n = formatStateTime(v, buf);
    if (omit == Omit::whenEmpty && n == 0) return;
    w_.name(indent_, key);
    w_.quoted(std::string_view(buf, n));
  }
  template <typename T>
  void list(const char* key, const std::vector<T>& items, Omit omit = Omit::never) {
    if (omit == Omit::whenEmpty && items.empty()) return;
    w_.name(indent_, key);
    if (items.empty()) {
      w_.put("[]");
      return;
    }
    w_.open('[');
    for (const auto& item : items) {
      w_.next(indent_ + 2);
      if constexpr (std::same_as<T, std::int64_t>)
        w_.integer(item);
      else
        w_.quoted(item.text());
    }
    w_.close(']', indent_);
  }

 private:
  StateWriter& w_;
  int indent_;
};

void writeResult(StateWriter& w, const JobResult& r) {
  w.open('{');
  w.name(6, "id");
  w.quoted(r.ID);
  w.name(6, "status");
  w.quoted(r.Status.text());
  if (!r.Error.empty()) {
    w.name(6, "error");
    w.quoted(r.Error);
  }
  if (!r.At.empty()) {
    w.name(6, "at");
    w.quoted(r.At);
  }
  w.close('}', 4);
}

void writeReceived(StateWriter& w, const Received& r) {
  w.open('{');
  w.name(6, "from");
  w.quoted(r.From);
  w.name(6, "text");
  w.quoted(r.Text);
  w.name(6, "receivedAt");
  w.quoted(r.ReceivedAt);
  w.name(6, "localId");
  w.quoted(r.LocalID);
  w.close('}', 4);
}

template <typename T, typename WriteOne>
void pendingList(StateWriter& w, std::string_view key, const std::vector<T>& items, WriteOne writeOne) {
  w.name(2, key);
  if (items.empty()) {
    w.null();
    return;
  }
  w.open('[');
  for (const auto& item : items) {
    w.next(4);
    writeOne(w, item);
  }
  w.close(']', 2);
}

}  // namespace

std::string stateFileText(const StateFile& f, size_t sizeHint, std::string buffer, JobTexts* jobTexts) {
  StateWriter w(sizeHint != 0 ? sizeHint + sizeHint / 8 : 512 + f.Jobs.size() * 400, std::move(buffer));
  w.open('{');
  w.name(2, "lastInboundRowId");
  w.integer(f.LastInboundRowID);
  w.name(2, "inboundStarted");
  w.boolean(f.InboundStarted);
  w.name(2, "jobs");
  if (f.Jobs.empty()) {
    w.put("{}");
  } else {
    w.open('{');
    for (const auto& [id, rec] : f.Jobs) {
      w.key(4, id);
      if (jobTexts != nullptr) {
        if (auto known = jobTexts->find(id); known != jobTexts->end()) {
          w.again(known->second);
          continue;
        }
      }
      size_t start = w.mark();
      w.open('{');
      RecordWriter members(w, 6);
      fields(members, rec);
      w.close('}', 4);
      if (jobTexts != nullptr) jobTexts->emplace(id, std::string(w.since(start)));
    }
    w.close('}', 2);
  }
  pendingList(w, "pendingResults", f.PendingResults, writeResult);
  pendingList(w, "pendingReceived", f.PendingReceived, writeReceived);
  if (!f.LastSyncAt.empty()) {
    w.name(2, "lastSyncAt");
    w.quoted(f.LastSyncAt);
  }
  if (f.UpdateRequired) {
    w.name(2, "updateRequired");
    w.boolean(true);
  }
  if (!f.ReceivedDay.empty()) {
    w.name(2, "receivedDay");
    w.quoted(f.ReceivedDay);
  }
  if (f.ReceivedToday != 0) {
    w.name(2, "receivedToday");
    w.integer(f.ReceivedToday);
  }
  w.close('}', 0);
  w.put('\n');
  return w.take();
}

}  // namespace qp
