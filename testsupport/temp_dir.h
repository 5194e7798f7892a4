#pragma once
// A fresh folder for one test, under the system's temporary folder, removed
// with everything in it when the object goes away.

#include <filesystem>
#include <string>
#include <string_view>

namespace qp::testsupport {

class TempDir {
 public:
  // The folder's name starts with `prefix`; throws when none can be made.
  explicit TempDir(std::string_view prefix = "qp-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::filesystem::path dir() const { return path_; }

 private:
  std::string path_;
};

}  // namespace qp::testsupport
