#pragma once
// The frame budget of the model server's answers: the 50 ms budget, how much room a frame time
// leaves (`Room`), the millisecond and headroom texts, and the four stages of a served frame.
#include "TorvaneKit/StatsEvent.h"
#include "TorvaneUI/StatusBadge.h"
#include "platform/ui/Style.h"

#include <array>
#include <string>
#include <string_view>

namespace torvane::ui {

// The frame budget's vocabulary.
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

}  // namespace torvane::ui
