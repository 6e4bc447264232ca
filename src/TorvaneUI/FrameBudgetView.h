#pragma once
// The frame budget of the model server's answers: the 50 ms budget, how much room a frame time
// leaves (`Room`), the millisecond and headroom texts, and the four stages of a served frame.
#include "TorvaneKit/ServerState.h"
#include "TorvaneKit/StatsEvent.h"
#include "TorvaneUI/StatusBadge.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Style.h"
#include "platform/ui/View.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

namespace torvane::ui {

// One statistics window against the budget: the headroom and its verdict, the stage bar with
// its legend, and, with two samples of history or more, the frame time chart. Its static
// members are the budget's vocabulary.
struct FrameBudgetView {
  static constexpr double budgetMs = 50;
  static constexpr double tightMs = 10;

  // How much of the budget is left.
  class Room {
   public:
    enum Value { plenty, tight, over };
    constexpr Room(Value value) : value_(value) {}  // NOLINT: a case is a room
    // Over below 0 ms (and when not a number: an unknown time is never good), tight below 10 ms.
    static Room of(double headroomMs);
    constexpr operator Value() const { return value_; }  // NOLINT: switch and compare as the case

    std::string_view title() const;   // "Good", "Tight", "Over Budget"
    std::string_view symbol() const;  // checkmark.circle.fill, exclamationmark.triangle.fill, xmark.octagon.fill
    StatusBadge::Tone tone() const;   // good, warning, bad

   private:
    Value value_;
  };

  // "12.3 ms": one decimal, half to even, in the current locale ("-- ms" when not finite).
  static std::string ms(double milliseconds);
  // "12.5 ms headroom" for a p99 within the budget, else "3.5 ms over".
  static std::string headroomText(double p99);

  StatsEvent stats;
  std::function<std::vector<StatsSample>()> history;  // earlier windows, oldest first

  operator platform::ui::View() const;  // NOLINT: a view value
};

// The parts of a served frame's time, in the order every bar, legend and list shows them.
class FrameStage {
 public:
  enum Value { inputs, model, overhead, reply };
  constexpr FrameStage(Value value) : value_(value) {}  // NOLINT
  constexpr operator Value() const { return value_; }   // NOLINT
  static constexpr std::array<Value, 4> allCases{inputs, model, overhead, reply};

  std::string_view title() const;   // "Input", "Model", "Other", "Send"
  std::string_view detail() const;  // what the stage does, one phrase
  double value(const StatsEvent::Stages& stages) const;  // queue, gpu, other, send
  platform::ui::Color color() const;

 private:
  Value value_;
};

// The stages' means laid end to end on a millisecond scale over a track as long as the budget,
// with markers at the budget and at the p99 and a labelled axis below.
struct FrameStageBar {
  static constexpr double thickness = 16, gap = 2, labelBand = 16, axisBand = 16;
  static constexpr std::size_t maxTicks = 11;

  struct Segment {
    FrameStage stage;
    double start = 0, end = 0;  // ms
    bool isLast = false;
  };

  StatsEvent stats;

  // The scale's right end: the largest of 1.1 × the budget and 1.08 × the p99 and the mean.
  static double domainMax(const StatsEvent& stats);
  // 0, 10, 20... up to the right end; never more than maxTicks: a longer scale takes a wider
  // step (20, 50, 100, ...) and keeps the budget's tick.
  static std::vector<double> ticks(double domainMax);
  // The stages with a positive mean, end to end from 0.
  std::vector<Segment> segments() const;
  std::string accessibilityText() const;
  operator platform::ui::View() const;  // NOLINT
};

// The four stages with their colour, title and mean.
struct FrameStageLegend {
  StatsEvent::Stages stages;

  operator platform::ui::View() const;  // NOLINT
};

// Two minutes of frame times against the budget: the mean as a line over the band up to the
// p99, the worst frames over the budget as red points, the budget as a red line. Dragging on
// the plot reads out the nearest window.
class FrameTimeChart : public platform::ui::Screen {
 public:
  explicit FrameTimeChart(std::function<std::vector<StatsSample>()> history, bool showsTitle = true)
      : history_(std::move(history)), showsTitle_(showsTitle) {}

  // "now", "30 s" ... "2 min" for an x value in seconds.
  static std::string axisLabel(double seconds);
  // "Just now" or "37 s ago".
  static std::string agoText(double age);
  // The top of the scale: 60, or 1.1 × the worst p99 rounded up to a multiple of 10.
  static double yMax(const std::vector<StatsSample>& history);
  // The sample nearest to `x` (seconds from the newest); the older one on a tie.
  static std::optional<StatsSample> nearest(const std::vector<StatsSample>& history, std::optional<double> x);

  platform::ui::View body() override;

 private:
  std::function<std::vector<StatsSample>()> history_;
  bool showsTitle_;
  std::optional<double> selectedX_;
};

}  // namespace torvane::ui
