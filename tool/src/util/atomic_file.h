#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "util/error.h"

namespace qp {

// Writes the bytes whole: a temporary file "." + base + ".tmp-" + random suffix
// in the same folder, with the given mode (private by default), flushed to disk, then renamed over the target.
// On failure the temporary file is removed and the target left as it was.
[[nodiscard]] Status writeFileAtomic(const std::string& path, std::string_view bytes, mode_t mode = 0600);
// Creates the folder and missing parents with mode 0700.
[[nodiscard]] Status makePrivateDirs(const std::string& dir);
[[nodiscard]] Result<std::string> readWholeFile(const std::string& path);

// Removes the temporary files that saves of `path` left behind when the
// process died between creating and renaming them, if they are at least
// `minAge` old; returns how many went. Only a writer that holds the file's
// lock may pass zero: a younger one may be another writer's save in flight.
int removeLeftoverTemporaries(const std::string& path, std::chrono::seconds minAge);

}  // namespace qp
