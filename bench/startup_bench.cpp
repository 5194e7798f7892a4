// Start-up cost: `quillpost version` as a whole process against /bin/true, the
// floor of starting any process on this machine. The ratio is what users feel.
#include <benchmark/benchmark.h>

#include "spawn_child.h"

static void BM_True(benchmark::State& state) {
  for (auto _ : state) {
    if (!qp::testsupport::runQuiet("/bin/true", {})) state.SkipWithError("/bin/true failed");
  }
  state.SetLabel("floor");
}
BENCHMARK(BM_True)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

static void BM_QuillpostVersion(benchmark::State& state) {
  for (auto _ : state) {
    if (!qp::testsupport::runQuiet(QP_BINARY, {"version"})) state.SkipWithError("quillpost version failed");
  }
}
BENCHMARK(BM_QuillpostVersion)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// For scale: curl loads the same libraries as we do.
static void BM_CurlVersion(benchmark::State& state) {
  for (auto _ : state) {
    if (!qp::testsupport::runQuiet("/usr/bin/curl", {"--version"})) state.SkipWithError("curl --version failed");
  }
}
BENCHMARK(BM_CurlVersion)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

BENCHMARK_MAIN();
