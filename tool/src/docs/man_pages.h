#pragma once
// The manual pages: quillpost(1), and one page for each section of the
// general usage page that has commands of its own to describe.

#include <string>
#include <vector>

#include "docs/command_docs.h"

namespace qp {

struct ManPage {
  std::string name;  // "quillpost-relay"; the file is name + ".1"
  std::string text;  // roff
};

[[nodiscard]] std::vector<ManPage> manPages(const CommandDocs& docs);

}  // namespace qp
