/*
 * Pins the plain-text form of a benchmark report character by character, so a change of spacing,
 * rounding or line order fails here. One filled report serves as the base: it is compared whole,
 * then reused with altered duration and windows to show how columns behave when figures outgrow
 * them. A cancelled report with no frames covers the empty end of the range.
 */
#include "TorvaneKit/BenchmarkReport.h"

#include <gtest/gtest.h>

namespace torvane {
namespace {

BenchmarkReport workedExample() {
  BenchmarkReport r;
  // The hash has 64 characters, but the text prints the first 16. A shorter one, such as "abc" in
  // the cancelled case, is printed whole.
  r.sha256 = "9c41e07b2d5f8a36" + std::string(48, '0');
  r.device = "ane-Apple_A18_Pro";
  r.seconds = 60.27;
  r.frames = 1195;
  r.frame = {21.43, 20.87, 24.9, 33.12, 41.06};
  r.accelerator = {14.2, 13.95, 16.01, 19.4, 24.33};
  r.queues = {1.12, 1.05, 1.41, 2.2, 3.07};
  r.output = {0.35, 0.33, 0.41, 0.62, 1.18};
  r.build = "Debug build (unoptimized), frame thread user-interactive";
  r.over35 = 4;
  r.over50 = 0;
  r.thermalAtStart = "nominal";
  r.thermalAtEnd = "fair";
  r.cancelled = false;
  // Each row is mean, p99 and max. The p50 and p90 places are filled with 0 below because a
  // window's line doesn't print them.
  const double figures[7][3] = {{20.95, 30.21, 36.52}, {21.2, 31.07, 38.9}, {21.47, 33.4, 41.06}, {21.6, 33.9, 40.2},
                                {21.8, 34.25, 39.75},  {21.9, 34.0, 38.12}, {22.05, 22.6, 22.6}};
  for (int i = 0; i < 7; ++i) {
    r.windows.push_back({i * 10, {figures[i][0], 0, 0, figures[i][1], figures[i][2]}, i < 3 ? "nominal" : "fair"});
  }
  return r;
}

TEST(BenchmarkReportText, WorkedExample) {
  // One decimal is rounded from the stored binary value: 13.95 lies just below the half and prints
  // 13.9, while 1.05 lies just above and prints 1.1.
  EXPECT_EQ(workedExample().text(),
            "Torvane benchmark, ane-Apple_A18_Pro\n"
            "model 9c41e07b2d5f8a36, 1195 frames at 20 Hz over 60 s\n"
            "Debug build (unoptimized), frame thread user-interactive\n"
            "frame        mean 21.4  p50 20.9  p90 24.9  p99 33.1  max 41.1 ms\n"
            "accelerator  mean 14.2  p50 13.9  p90 16.0  p99 19.4  max 24.3 ms\n"
            "queues       mean 1.1  p50 1.1  p90 1.4  p99 2.2  max 3.1 ms\n"
            "output       mean 0.3  p50 0.3  p90 0.4  p99 0.6  max 1.2 ms\n"
            "over 35 ms: 4   over 50 ms: 0\n"
            "temperature: nominal at start, fair at end\n"
            "by window:\n"
            "     0 s  mean  20.9  p99  30.2  max  36.5 ms  nominal\n"
            "    10 s  mean  21.2  p99  31.1  max  38.9 ms  nominal\n"
            "    20 s  mean  21.5  p99  33.4  max  41.1 ms  nominal\n"
            "    30 s  mean  21.6  p99  33.9  max  40.2 ms  fair\n"
            "    40 s  mean  21.8  p99  34.2  max  39.8 ms  fair\n"
            "    50 s  mean  21.9  p99  34.0  max  38.1 ms  fair\n"
            "    60 s  mean  22.1  p99  22.6  max  22.6 ms  fair");
}

// With no windows the "by window:" heading goes too, and the text ends without a line feed. Empty
// device and build strings still keep their lines.
TEST(BenchmarkReportText, CancelledBeforeTheFirstFrame) {
  BenchmarkReport r{"abc", "", 0.4, 0, {}, {}, {}, {}, "", 0, 0, {}, "fair", "fair", true};
  EXPECT_EQ(r.text(),
            "Torvane benchmark, \n"
            "model abc, 0 frames at 20 Hz over 0 s (stopped early)\n"
            "\n"
            "frame        mean 0.0  p50 0.0  p90 0.0  p99 0.0  max 0.0 ms\n"
            "accelerator  mean 0.0  p50 0.0  p90 0.0  p99 0.0  max 0.0 ms\n"
            "queues       mean 0.0  p50 0.0  p90 0.0  p99 0.0  max 0.0 ms\n"
            "output       mean 0.0  p50 0.0  p90 0.0  p99 0.0  max 0.0 ms\n"
            "over 35 ms: 0   over 50 ms: 0\n"
            "temperature: fair at start, fair at end");
}

// Seconds are cut, not rounded, so 59.99 prints as 59. Column widths are minimums: 9.95 is padded
// to five places, while 1234.56 and the start 10000 push their lines wider instead of being
// clipped.
TEST(BenchmarkReportText, WideWindowFigures) {
  BenchmarkReport r = workedExample();
  r.seconds = 59.99;
  r.windows = {{10000, {9.95, 0, 0, 99.96, 1234.56}, "serious"}};
  std::string text = r.text();
  EXPECT_NE(text.find("over 59 s\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\nby window:\n  10000 s  mean   9.9  p99 100.0  max 1234.6 ms  serious")) << text;
}

}  // namespace
}  // namespace torvane
