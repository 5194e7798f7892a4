#pragma once
// Whether this run is on a simulated Mac: QUILLPOST_SYSTEM_ROOT set, in a
// build with the seam (mac/paths.h then looks up the fixed macOS paths under
// it). A simulated Mac keeps the macOS locations and names itself macOS,
// whatever system runs it.

namespace qp {

[[nodiscard]] bool simulatedMac();
// Whether per-user files sit where macOS keeps them: a build for macOS, or a simulated Mac.
[[nodiscard]] bool macLayout();

}  // namespace qp
