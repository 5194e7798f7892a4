// Writes the manual pages and the shell completions into a folder:
//   quillpost_docgen OUT  ->  OUT/man/*.1, OUT/completions/{quillpost.bash,_quillpost,quillpost.fish}
// The build runs it, so they say what the tool built beside them does.

#include <filesystem>
#include <fstream>
#include <iostream>

#include "docs/command_docs.h"
#include "docs/completions.h"
#include "docs/man_pages.h"

namespace {

bool writeFile(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  f.close();
  if (!f) {
    std::cerr << "quillpost_docgen: could not write " << path.string() << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: quillpost_docgen OUT\n";
    return 64;
  }
  auto docs = qp::gatherCommandDocs();
  if (!docs) {
    std::cerr << "quillpost_docgen: " << docs.error().text() << "\n";
    return 1;
  }
  const std::filesystem::path out = argv[1];
  bool ok = true;
  for (const qp::ManPage& page : qp::manPages(*docs)) ok = writeFile(out / "man" / (page.name + ".1"), page.text) && ok;
  ok = writeFile(out / "completions" / "quillpost.bash", qp::bashCompletion(*docs)) && ok;
  ok = writeFile(out / "completions" / "_quillpost", qp::zshCompletion(*docs)) && ok;
  ok = writeFile(out / "completions" / "quillpost.fish", qp::fishCompletion(*docs)) && ok;
  return ok ? 0 : 1;
}
