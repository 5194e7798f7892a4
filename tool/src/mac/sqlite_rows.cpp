// sqlite3's JSON rows without a general document reader: the relay asks
// chat.db several questions a pass, and the general reader's lexer used to be
// most of the relay's own time per question.
#include "mac/sqlite_rows.h"

#include <cstdint>

#include "util/strings.h"
#include "util/utf8.h"

namespace qp {
namespace {

// A cursor over the output that gives up (nullopt) at anything unusual.
class RowScanner {
 public:
  explicit RowScanner(std::string_view s) : s_(s) {}

  std::optional<std::vector<Json>> rows() {
    std::vector<Json> rows;
    if (!take('[')) return std::nullopt;
    if (take(']')) return end() ? std::optional(std::move(rows)) : std::nullopt;
    size_t columns = 8;
    do {
      auto row = object(columns);
      if (!row) return std::nullopt;
      columns = row->size();
      rows.push_back(std::move(*row));
    } while (take(','));
    if (!take(']') || !end()) return std::nullopt;
    return rows;
  }

 private:
  std::optional<Json> object(size_t columns) {
    if (!take('{')) return std::nullopt;
    Json row = Json::object();
    auto& members = static_cast<Json::object_t::Container&>(row.get_ref<Json::object_t&>());
    members.reserve(columns);
    if (take('}')) return row;
    do {
      skipSpace();
      auto key = text();
      if (!key || !take(':')) return std::nullopt;
      for (const auto& m : members) {
        if (m.first == *key) return std::nullopt;  // the general reader's rule for repeats
      }
      auto v = value();
      if (!v) return std::nullopt;
      members.emplace_back(std::string(*key), std::move(*v));
    } while (take(','));
    if (!take('}')) return std::nullopt;
    return row;
  }

  std::optional<Json> value() {
    skipSpace();
    if (at_ >= s_.size()) return std::nullopt;
    char c = s_[at_];
    if (c == '"') {
      auto t = text();
      if (!t) return std::nullopt;
      return Json(std::string(*t));
    }
    if (c == '-' || (c >= '0' && c <= '9')) return integer();
    if (word("null")) return Json(nullptr);
    if (word("true")) return Json(true);
    if (word("false")) return Json(false);
    return std::nullopt;
  }

  // A string without escapes or control characters, at the cursor.
  std::optional<std::string_view> text() {
    if (at_ >= s_.size() || s_[at_] != '"') return std::nullopt;
    size_t from = ++at_;
    while (at_ < s_.size()) {
      auto c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') return s_.substr(from, at_++ - from);
      if (c == '\\' || c < 0x20) return std::nullopt;
      ++at_;
    }
    return std::nullopt;
  }

  // An integer as the general reader types it: unsigned without a sign,
  // signed with one.
  std::optional<Json> integer() {
    bool negative = s_[at_] == '-';
    if (negative) ++at_;
    size_t from = at_;
    std::uint64_t v = 0;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') v = v * 10 + static_cast<unsigned>(s_[at_++] - '0');
    size_t digits = at_ - from;
    if (digits == 0 || digits > 18 || (digits > 1 && s_[from] == '0')) return std::nullopt;
    if (at_ < s_.size() && (s_[at_] == '.' || s_[at_] == 'e' || s_[at_] == 'E')) return std::nullopt;
    if (negative) return Json(-static_cast<std::int64_t>(v));
    return Json(v);
  }

  bool word(std::string_view w) {
    if (s_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  bool take(char c) {
    skipSpace();
    if (at_ >= s_.size() || s_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool end() {
    skipSpace();
    return at_ == s_.size();
  }
  void skipSpace() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t')) ++at_;
  }

  std::string_view s_;
  size_t at_ = 0;
};

}  // namespace

std::optional<std::vector<Json>> readPlainRows(std::string_view out) {
  if (!validUtf8(out)) return std::nullopt;
  return RowScanner(out).rows();
}

Result<std::vector<Json>> readSqliteRows(std::string_view out) {
  if (trimView(out).empty()) return std::vector<Json>{};
  if (auto plain = readPlainRows(out)) return std::move(*plain);
  auto parsed = parseJson(out);
  if (!parsed) return unexpected(wrap("sqlite3 output", parsed.error()));
  if (!parsed->is_array()) return fail("sqlite3 output: not a JSON array of rows");
  std::vector<Json> rows;
  rows.reserve(parsed->size());
  for (auto& row : *parsed) {
    if (!row.is_object()) return fail("sqlite3 output: a row is not a JSON object");
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace qp
