#pragma once
// A strict reader of XML property lists, as plutil -lint and launchd read
// them: XML well-formedness plus the property-list structure.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace macsim {

struct PlistEntry;

struct PlistNode {
  enum class Kind { dict, array, string, integer, real, boolean, date, data };
  Kind kind = Kind::string;
  std::string text;  // string, integer, real, date, data; "true"/"false"
  // A vector may hold a type completed later, as these two do; a pair holding
  // PlistNode could not be named before PlistNode is complete (libc++ refuses it).
  std::vector<PlistEntry> entries;  // dict, in order
  std::vector<PlistNode> items;     // array

  // The value of a dict key, or nullptr.
  const PlistNode* find(std::string_view key) const;
};

struct PlistEntry {
  std::string key;
  PlistNode value;
};

struct PlistError {
  std::string reason;  // e.g. "Found non-key inside <dict>"
  int line = 1;
};

std::expected<PlistNode, PlistError> parsePlistXml(std::string_view xml);

}  // namespace macsim
