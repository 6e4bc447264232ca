#pragma once
// The main() of a Google Benchmark program: as the library's own, but --help first says what the
// program measures, then lists the library's options.
//
//   LARKSPIRE_BENCHMARK_MAIN("Usage: torvane_frame_bench [--benchmark_...]\n"
//                            "One inference frame's host-side work ...\n");
#include <benchmark/benchmark.h>

#include <cstdio>

#define LARKSPIRE_BENCHMARK_MAIN(usage)                                          \
  int main(int argc, char** argv) {                                              \
    benchmark::Initialize(&argc, argv, [] {                                      \
      std::fputs(usage, stdout);                                                 \
      benchmark::PrintDefaultHelp();                                             \
    });                                                                          \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;            \
    benchmark::RunSpecifiedBenchmarks();                                         \
    benchmark::Shutdown();                                                       \
    return 0;                                                                    \
  }                                                                              \
  int main(int, char**)
