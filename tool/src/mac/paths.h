#pragma once
// Every fixed macOS path the tool uses. With QUILLPOST_SYSTEM_ROOT set, each is
// looked up under that folder instead (a simulated Mac); on a Mac it is unset,
// and a build with QUILLPOST_SYSTEM_ROOT_SEAM off ignores it.

#include <string>
#include <string_view>

namespace qp {

inline constexpr std::string_view kOsascript = "/usr/bin/osascript";
inline constexpr std::string_view kOsacompile = "/usr/bin/osacompile";
inline constexpr std::string_view kSqlite3 = "/usr/bin/sqlite3";
inline constexpr std::string_view kLaunchctl = "/bin/launchctl";
inline constexpr std::string_view kPlutil = "/usr/bin/plutil";
inline constexpr std::string_view kSwVers = "/usr/bin/sw_vers";
inline constexpr std::string_view kScutil = "/usr/sbin/scutil";
inline constexpr std::string_view kPmset = "/usr/bin/pmset";
inline constexpr std::string_view kRoute = "/sbin/route";
inline constexpr std::string_view kNetworksetup = "/usr/sbin/networksetup";
inline constexpr std::string_view kSysctl = "/usr/sbin/sysctl";
inline constexpr std::string_view kXattr = "/usr/bin/xattr";
inline constexpr std::string_view kSystemMessagesApp = "/System/Applications/Messages.app";
inline constexpr std::string_view kMessagesApp = "/Applications/Messages.app";

// The path to use on this machine for a fixed macOS path.
[[nodiscard]] std::string systemPath(std::string_view macPath);

}  // namespace qp
