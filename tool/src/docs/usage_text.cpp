#include "docs/usage_text.h"

#include <algorithm>

#include "util/strings.h"

namespace qp {
namespace {

std::vector<std::vector<std::string>> paragraphs(std::string_view text) {
  std::vector<std::vector<std::string>> out(1);
  for (const std::string& line : split(std::string(text), '\n')) {
    if (trim(line).empty()) {
      if (!out.back().empty()) out.emplace_back();
      continue;
    }
    out.back().push_back(line);
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

bool isHeading(const std::vector<std::string>& para) {
  const std::string& first = para.front();
  return first.ends_with(':') && !first.starts_with(' ') && (para.size() == 1 || para[1].starts_with("  "));
}

std::string withoutIndent(const std::string& line) { return line.starts_with("  ") ? line.substr(2) : line; }

bool isCapitals(std::string_view word) {
  return !word.empty() &&
         std::all_of(word.begin(), word.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

// The first word of s and what follows it, without the spaces between.
std::pair<std::string, std::string> firstWord(const std::string& s) {
  size_t end = s.find(' ');
  if (end == std::string::npos) return {s, ""};
  return {s.substr(0, end), trim(s.substr(end))};
}

}  // namespace

UsageText parseUsage(std::string_view text) {
  UsageText usage;
  for (auto& para : paragraphs(text)) {
    if (usage.synopsis.empty() && para.front().starts_with("Usage:")) {
      std::string first = trim(para.front().substr(6));
      if (!first.empty()) usage.synopsis.push_back(first);
      for (size_t i = 1; i < para.size(); ++i) usage.synopsis.push_back(trim(para[i]));
      continue;
    }
    UsageSection section;
    if (isHeading(para)) {
      section.heading = para.front().substr(0, para.front().size() - 1);
      for (size_t i = 1; i < para.size(); ++i) section.lines.push_back(withoutIndent(para[i]));
    } else {
      for (const std::string& line : para) section.lines.push_back(trim(line));
    }
    usage.sections.push_back(std::move(section));
  }
  return usage;
}

const UsageSection* findSection(const UsageText& usage, std::string_view heading) {
  for (const UsageSection& s : usage.sections) {
    if (s.heading == heading) return &s;
  }
  return nullptr;
}

std::vector<FlagRow> flagRows(const UsageSection& section, const std::vector<FlagSpec>& specs) {
  std::vector<FlagRow> rows;
  for (const std::string& line : section.lines) {
    if (!line.starts_with('-')) {
      // A further line of the row above.
      if (!rows.empty() && !trim(line).empty()) rows.back().description.push_back(trim(line));
      continue;
    }
    auto [flag, rest] = firstWord(line);
    FlagRow row;
    row.name = flag.substr(flag.find_first_not_of('-'));
    auto defined = std::find_if(specs.begin(), specs.end(), [&](const FlagSpec& s) { return s.name == row.name; });
    auto [word, after] = firstWord(rest);
    if (defined != specs.end() ? defined->takesValue : isCapitals(word)) {
      row.value = word;
      rest = after;
    }
    if (!rest.empty()) row.description.push_back(rest);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<NameRow> nameRows(const UsageSection& section) {
  std::vector<NameRow> rows;
  for (const std::string& line : section.lines) {
    auto [name, rest] = firstWord(trim(line));
    rows.push_back({.name = name, .description = rest});
  }
  return rows;
}

}  // namespace qp
