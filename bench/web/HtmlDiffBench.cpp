// What the HTML diff costs the main loop per window message:
//   AnotherScreen: two windows of the same rows in another order (a tab switched to a screen
//     built of the same parts), more differences than the diff takes, so the window goes whole;
//   OneRowChanged: a figure changed in one row of the same window, sent as a patch.
//
//   html_diff_bench [--benchmark_...]
#include "platform/web/HtmlDiff.h"

#include "BenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

namespace web = platform::web;

// `count` rows from `from` on, each a card of a label and a figure.
std::string rows(int from, int count, int changed = -1) {
  std::string s;
  for (int i = from; i < from + count; ++i)
    s += "<div class=\"row hstack\"><span class=\"label\">Item " + std::to_string(i) +
         "</span><div class=\"spacer\"></div><span class=\"value\">" + (i == changed ? "13.0" : "12.5") +
         " °C</span></div>";
  return s;
}

void AnotherScreen(benchmark::State& state) {
  const std::string before = rows(0, 300) + rows(300, 300), after = rows(300, 300) + rows(0, 300);
  for (auto _ : state) {
    auto edits = web::diffHtml(before, after);
    if (edits) state.SkipWithError("the windows were expected to differ past the limit");
    benchmark::DoNotOptimize(edits);
  }
}

void OneRowChanged(benchmark::State& state) {
  const std::string before = rows(0, 600), after = rows(0, 600, 300);
  for (auto _ : state) {
    auto edits = web::diffHtml(before, after);
    if (!edits) state.SkipWithError("the windows were expected to make a patch");
    benchmark::DoNotOptimize(edits);
  }
}

BENCHMARK(AnotherScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(OneRowChanged)->Unit(benchmark::kMillisecond);

}  // namespace

LARKSPIRE_BENCHMARK_MAIN(
    "Usage: html_diff_bench [--benchmark_...]\n"
    "The HTML diff of a window against another screen of the same parts (sent whole) and against\n"
    "itself with one figure changed (sent as a patch).\n\n");
