#pragma once
// The words of a timed benchmark run: whether it met the budget (`BenchmarkVerdict`), why one
// can't start (`BenchmarkBlocker`), elapsed time as a clock (`BenchmarkClock`), and the views
// of its figures: one labelled figure, a finished run's verdict and its ten-second windows.
#include "TorvaneKit/BenchmarkReport.h"
#include "platform/ui/View.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvane::ui {

class BenchmarkVerdict {
 public:
  enum Value { good, tight, slow, none };
  static constexpr double roomyP99Ms = 35;

  constexpr BenchmarkVerdict(Value value) : value_(value) {}  // NOLINT: a case is a verdict
  // No frames: none when cancelled, else slow; otherwise by the frame p99 and over50.
  explicit BenchmarkVerdict(const BenchmarkReport& report);
  // Good at or below 35 ms with no frame over 50 ms, tight at or below 50 ms, else (and for a
  // p99 that is not a number) slow.
  BenchmarkVerdict(double p99, std::int64_t over50 = 0);
  constexpr operator Value() const { return value_; }  // NOLINT

  std::string_view title() const;
  std::string_view detail() const;
  std::string_view symbol() const;
  platform::ui::Color tone() const;

 private:
  Value value_;
};

struct BenchmarkBlocker {
  // Why a benchmark can't start now, or none.
  static std::optional<std::string> reason(bool serving, bool modelLoaded, bool zavodConnected);
};

struct BenchmarkClock {
  // Whole elapsed seconds as "M:SS" ("61.5" reads 1:01). A time that is negative or not a
  // number reads 0:00.
  static std::string text(double seconds);
};

// A caption over a large millisecond figure ("--" while there is none).
struct Figure {
  Figure(std::string label, std::optional<double> ms, platform::ui::Color tone = platform::ui::Color::primary)
      : label(std::move(label)), ms(ms), tone(std::move(tone)) {}
  std::string label;
  std::optional<double> ms;
  platform::ui::Color tone;

  // "12.3" (one decimal, half to even), or "--".
  static std::string number(std::optional<double> ms);
  operator platform::ui::View() const;  // NOLINT: a view value
};

// A finished run's verdict, its sentence and, when frames were timed, its P99, Max and Mean.
struct BenchmarkVerdictSummary {
  BenchmarkReport report;

  static std::string detail(const BenchmarkReport& report, BenchmarkVerdict verdict);
  operator platform::ui::View() const;  // NOLINT
};

// A row per ten-second window of a run: its start, its p99 and the phone's temperature then.
struct BenchmarkWindowRows {
  std::vector<BenchmarkWindow> windows;

  operator platform::ui::View() const;  // NOLINT
};

}  // namespace torvane::ui
