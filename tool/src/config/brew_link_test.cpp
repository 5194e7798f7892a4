#include "config/brew_link.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "file_text.h"
#include "temp_dir.h"

namespace qp {
namespace {
namespace fs = std::filesystem;

// A folder laid out as Homebrew lays out its prefixes: versions under
// Cellar/<formula>/<version> and opt/<formula> a relative link to one of them.
class BrewLink : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* binary :
         {"brew/Cellar/quillpost/1.2.0/bin/quillpost", "brew/Cellar/quillpost/1.3.0/bin/quillpost",
          "brew/Cellar/quillpost/1.3.0/libexec/quillpost", "nolink/Cellar/quillpost/2.0/bin/quillpost",
          "tap/Cellar/quillpost@2/2.1/bin/quillpost", "copy/Cellar/quillpost/1.0/bin/quillpost",
          "copy/opt/quillpost/bin/quillpost", "plain/bin/quillpost"}) {
      testsupport::writeText(root() / binary, "#!/bin/sh\n");
    }
    link("brew/opt/quillpost", "../Cellar/quillpost/1.3.0");
    link("tap/opt/quillpost@2", "../Cellar/quillpost@2/2.1");
  }
  void link(const std::string& at, const std::string& to) {
    fs::create_directories((root() / at).parent_path());
    fs::create_directory_symlink(to, root() / at);
  }
  fs::path root() const { return tmp_.dir(); }

  testsupport::TempDir tmp_{"qp-brew"};
};

TEST_F(BrewLink, ACellarBinaryIsRecordedByItsOptLinkOnlyWhenTheLinkLeadsToIt) {
  struct Case {
    const char* binary;
    const char* recorded;
  } cases[] = {
      // The version opt/ leads to.
      {"brew/Cellar/quillpost/1.3.0/bin/quillpost", "brew/opt/quillpost/bin/quillpost"},
      // Any prefix and any formula name (a versioned formula).
      {"tap/Cellar/quillpost@2/2.1/bin/quillpost", "tap/opt/quillpost@2/bin/quillpost"},
      // An older version still on disk: opt/ leads to another binary.
      {"brew/Cellar/quillpost/1.2.0/bin/quillpost", "brew/Cellar/quillpost/1.2.0/bin/quillpost"},
      // No opt link at all.
      {"nolink/Cellar/quillpost/2.0/bin/quillpost", "nolink/Cellar/quillpost/2.0/bin/quillpost"},
      // opt/ holds a copy of the binary, not a link to it.
      {"copy/Cellar/quillpost/1.0/bin/quillpost", "copy/Cellar/quillpost/1.0/bin/quillpost"},
      // Inside a Cellar version but not in its bin folder.
      {"brew/Cellar/quillpost/1.3.0/libexec/quillpost", "brew/Cellar/quillpost/1.3.0/libexec/quillpost"},
      // Not in a Cellar.
      {"plain/bin/quillpost", "plain/bin/quillpost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.binary);
    EXPECT_EQ(upgradeProofPath((root() / c.binary).string()), (root() / c.recorded).string());
  }
}

TEST_F(BrewLink, PathsNotOfTheLayoutStayAsTheyAre) {
  for (const std::string& path : {std::string("Cellar/quillpost/1.3.0/bin/quillpost"), std::string(""),
                                  std::string("/"), (root() / "brew/Cellar/quillpost/1.3.0/bin/").string(),
                                  (root() / "brew/Cellar/quillpost/1.3.0/bin/../bin/quillpost").string(),
                                  (root() / "brew/Cellar/quillpost/1.3.0/bin/missing").string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(upgradeProofPath(path), path);
  }
}

}  // namespace
}  // namespace qp
