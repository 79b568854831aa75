// The one entry point of quorvex-bench; every bench/*.cpp only registers.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
