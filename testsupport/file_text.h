#pragma once
// Whole files as text, for tests that set up or read back what a run wrote.

#include <filesystem>
#include <string>

namespace qp::testsupport {

// The file's bytes; empty when it cannot be read.
std::string readText(const std::filesystem::path& p);
// Writes the bytes, making the parent folders first.
void writeText(const std::filesystem::path& p, const std::string& text);

}  // namespace qp::testsupport
