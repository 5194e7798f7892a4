#pragma once
// Settings files: private (0600 in a folder of our own), written whole and
// atomically, never through a symbolic link.

#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/json.h"
#include "util/json_shape.h"
#include "util/timefmt.h"

namespace qp {

// What a settings or state file may weigh; a larger one is damaged and never read whole.
inline constexpr size_t kMaxPrivateFileBytes = size_t{64} << 20;

[[nodiscard]] Status writePrivateJSON(const std::string& path, const Json& value);
// The same for a document already written out (ending in a newline).
[[nodiscard]] Status writePrivateText(const std::string& path, std::string_view text);
// errNotFound when the file is absent; repairs group/other permissions first.
// A file that is not JSON, is not of the record's shape, or is over the cap
// fails with kind damaged, naming the file (and the key that does not fit).
// A folder that is not ours or that others can write to, and a file that is a
// symbolic link or not a regular file, are refused.
// The default shape takes any JSON document.
[[nodiscard]] Result<Json> readPrivateJSON(const std::string& path, const JsonShape& shape = {});
// readPrivateJSON in two steps, for a reader with a faster way for the common
// case: the file's bytes, with the same checks and errors, and then those
// bytes as JSON of the shape, with the same errors.
[[nodiscard]] Result<std::string> readPrivateText(const std::string& path);
[[nodiscard]] Result<Json> parsePrivateJSON(const std::string& path, std::string_view bytes,
                                            const JsonShape& shape = {});
// Moves a damaged file out of the way, beside itself under a dated name
// (path + ".damaged-" + UTC date and time), so nothing of it is lost; returns that name.
[[nodiscard]] Result<std::string> setAsideDamaged(const std::string& path, SysTime at);

}  // namespace qp
