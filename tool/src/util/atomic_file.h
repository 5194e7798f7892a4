#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/fd.h"

namespace qp {

// Writes the bytes whole: a temporary file "." + base + ".tmp-" + random suffix
// in the same folder, with the given mode (private by default), flushed to disk, then renamed over the target.
// On failure the temporary file is removed and the target left as it was.
[[nodiscard]] Status writeFileAtomic(const std::string& path, std::string_view bytes, mode_t mode = 0600);
// Creates the folder and missing parents with mode 0700; a folder that exists
// keeps its mode and must pass checkPrivateDir.
[[nodiscard]] Status makePrivateDirs(const std::string& dir);
// A folder fit for private files: ours, and writable by nobody else (others
// could otherwise swap the files in it). errNotFound when it does not exist.
[[nodiscard]] Status checkPrivateDir(const std::string& dir);
// open(2) that never follows a symbolic link in the last place of the path
// (a link there is refused with a clear error); errNotFound when absent.
[[nodiscard]] Result<Fd> openNoFollow(const std::string& path, int flags, mode_t mode = 0);
// At most maxBytes are read; a longer file fails (kind damaged) without being read whole.
[[nodiscard]] Result<std::string> readWholeFile(const std::string& path, size_t maxBytes = static_cast<size_t>(-1));
// Reads what is left of an open file, under the same cap.
[[nodiscard]] Result<std::string> readAll(int fd, const std::string& path, size_t maxBytes);

// Removes the temporary files that saves of `path` left behind when the
// process died between creating and renaming them, if they are at least
// `minAge` old; returns how many went. Only a writer that holds the file's
// lock may pass zero: a younger one may be another writer's save in flight.
int removeLeftoverTemporaries(const std::string& path, std::chrono::seconds minAge);

}  // namespace qp
