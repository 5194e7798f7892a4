#pragma once
#include <string_view>

namespace server {

// Whether version a is older than b, comparing dot-separated leading numbers
// (1.2 equals 1.2.0; 1.10 is newer than 1.9). False when either is blank.
bool versionOlderThan(std::string_view a, std::string_view b);

}  // namespace server
