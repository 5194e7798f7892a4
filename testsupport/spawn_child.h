#pragma once
// Starts a helper program for a test: standard input from /dev/null,
// standard output and error to a file or to descriptors the caller holds.
// The caller waits for the child (or kills it) itself.

#include <sys/types.h>

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace qp::testsupport {

struct ChildOutput {
  std::string file;  // standard output appended to this file (made 0644 when missing)
  int fd = -1;       // or to this descriptor
  int errFd = -1;    // standard error to this descriptor, else where standard output goes
};

using EnvList = std::vector<std::pair<std::string, std::string>>;

// The caller's environment with `over` set on top (replacing variables of the same name).
std::vector<std::string> environmentWith(const EnvList& over);

// Starts `program` (a path) with `args` after its name, in `env` (the
// caller's own environment when null). Returns the child's id, or why it
// could not start.
std::expected<pid_t, std::string> spawnChild(const std::string& program, const std::vector<std::string>& args,
                                             const ChildOutput& output, const std::vector<std::string>* env = nullptr);

// Runs `program` to its end with every output thrown away; true when it exits 0.
bool runQuiet(const std::string& program, const std::vector<std::string>& args);

}  // namespace qp::testsupport
