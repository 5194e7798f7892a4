// relay-state.json written straight into one buffer: the bytes nlohmann's
// two-space dump of toJson(f) would give, without building that document.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "relay/state_file.h"
#include "util/utf8.h"

namespace qp {
namespace {

class StateWriter {
 public:
  explicit StateWriter(size_t sizeHint) { out_.reserve(sizeHint); }

  // Opens an object or list whose first member comes next.
  void open(char bracket) {
    out_ += bracket;
    first_ = true;
  }
  // Closes it at `indent`, after its last member.
  void close(char bracket, int indent) {
    newline(indent);
    out_ += bracket;
    first_ = false;
  }
  // The separator and indentation before a member or element.
  void next(int indent) {
    if (!first_) out_ += ',';
    first_ = false;
    newline(indent);
  }
  void key(int indent, std::string_view k) {
    next(indent);
    quoted(k);
    out_ += ": ";
  }
  void integer(std::int64_t v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;  // 24 characters hold every 64-bit integer
    out_.append(buf, end);
  }
  void boolean(bool v) { out_ += v ? "true" : "false"; }
  void null() { out_ += "null"; }
  // A JSON string as the library writes it: only '"', '\\' and control
  // characters escaped, other bytes as they are; invalid UTF-8 goes through
  // the library itself, which writes it as U+FFFD.
  void quoted(std::string_view s) {
    out_ += '"';
    size_t plain = 0;
    while (plain < s.size()) {
      auto c = static_cast<unsigned char>(s[plain]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
      ++plain;
    }
    out_.append(s.data(), plain);
    if (plain < s.size()) escapedRest(s, plain);
    out_ += '"';
  }
  std::string take() { return std::move(out_); }
  [[nodiscard]] std::string& raw() { return out_; }

 private:
  void newline(int indent) {
    out_ += '\n';
    out_.append(static_cast<size_t>(indent), ' ');
  }
  void escapedRest(std::string_view s, size_t from) {
    if (!validUtf8(s.substr(from))) {
      // Drop the opening quote and what was copied: the library writes the whole string.
      out_.resize(out_.size() - from - 1);
      std::string whole = dumpCompact(Json(std::string(s)));
      out_.append(whole, 0, whole.size() - 1);  // the closing quote comes after
      return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t i = from; i < s.size(); ++i) {
      auto c = static_cast<unsigned char>(s[i]);
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\t':
          out_ += "\\t";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\r':
          out_ += "\\r";
          break;
        default:
          if (c < 0x20) {
            out_ += "\\u00";
            out_ += kHex[c >> 4];
            out_ += kHex[c & 0xf];
          } else {
            out_ += static_cast<char>(c);
          }
      }
    }
  }

  std::string out_;
  bool first_ = true;
};

// The members of one record, driven by its `fields` description, at `indent`.
class RecordWriter {
 public:
  RecordWriter(StateWriter& w, int indent) : w_(w), indent_(indent) {}

  void text(const char* key, const std::string& v, Omit omit = Omit::never) {
    if (omit == Omit::whenEmpty && v.empty()) return;
    w_.key(indent_, key);
    w_.quoted(v);
  }
  template <typename T>
  void integer(const char* key, T v, Omit omit = Omit::never) {
    if (omit == Omit::whenEmpty && v == 0) return;
    w_.key(indent_, key);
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
    w_.key(indent_, key);
    w_.quoted(std::string_view(buf, n));
  }
  template <typename T>
  void list(const char* key, const std::vector<T>& items, Omit omit = Omit::never) {
    if (omit == Omit::whenEmpty && items.empty()) return;
    w_.key(indent_, key);
    if (items.empty()) {
      w_.raw() += "[]";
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
  w.key(6, "id");
  w.quoted(r.ID);
  w.key(6, "status");
  w.quoted(r.Status.text());
  if (!r.Error.empty()) {
    w.key(6, "error");
    w.quoted(r.Error);
  }
  if (!r.At.empty()) {
    w.key(6, "at");
    w.quoted(r.At);
  }
  w.close('}', 4);
}

void writeReceived(StateWriter& w, const Received& r) {
  w.open('{');
  w.key(6, "from");
  w.quoted(r.From);
  w.key(6, "text");
  w.quoted(r.Text);
  w.key(6, "receivedAt");
  w.quoted(r.ReceivedAt);
  w.key(6, "localId");
  w.quoted(r.LocalID);
  w.close('}', 4);
}

template <typename T, typename WriteOne>
void pendingList(StateWriter& w, std::string_view key, const std::vector<T>& items, WriteOne writeOne) {
  w.key(2, key);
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

std::string stateFileText(const StateFile& f, size_t sizeHint) {
  StateWriter w(sizeHint != 0 ? sizeHint + sizeHint / 8 : 512 + f.Jobs.size() * 400);
  w.open('{');
  w.key(2, "lastInboundRowId");
  w.integer(f.LastInboundRowID);
  w.key(2, "inboundStarted");
  w.boolean(f.InboundStarted);
  w.key(2, "jobs");
  if (f.Jobs.empty()) {
    w.raw() += "{}";
  } else {
    w.open('{');
    for (const auto& [id, rec] : f.Jobs) {
      w.key(4, id);
      w.open('{');
      RecordWriter members(w, 6);
      fields(members, rec);
      w.close('}', 4);
    }
    w.close('}', 2);
  }
  pendingList(w, "pendingResults", f.PendingResults, writeResult);
  pendingList(w, "pendingReceived", f.PendingReceived, writeReceived);
  if (!f.LastSyncAt.empty()) {
    w.key(2, "lastSyncAt");
    w.quoted(f.LastSyncAt);
  }
  if (f.UpdateRequired) {
    w.key(2, "updateRequired");
    w.boolean(true);
  }
  if (!f.ReceivedDay.empty()) {
    w.key(2, "receivedDay");
    w.quoted(f.ReceivedDay);
  }
  if (f.ReceivedToday != 0) {
    w.key(2, "receivedToday");
    w.integer(f.ReceivedToday);
  }
  w.close('}', 0);
  w.raw() += '\n';
  return w.take();
}

}  // namespace qp
