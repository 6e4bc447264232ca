#include "TorvaneUI/FrameBudgetView.h"

#include "TorvaneUI/Numbers.h"
#include "TorvaneUI/Palette.h"

namespace torvane::ui {

FrameBudgetView::Room FrameBudgetView::Room::of(double headroomMs) {
  if (!(headroomMs >= 0)) return over;
  if (headroomMs < tightMs) return tight;
  return plenty;
}

std::string_view FrameBudgetView::Room::title() const {
  switch (value_) {
    case plenty: return "Good";
    case tight: return "Tight";
    case over: return "Over Budget";
  }
  return "";
}

std::string_view FrameBudgetView::Room::symbol() const {
  switch (value_) {
    case plenty: return "checkmark.circle.fill";
    case tight: return "exclamationmark.triangle.fill";
    case over: return "xmark.octagon.fill";
  }
  return "";
}

StatusBadge::Tone FrameBudgetView::Room::tone() const {
  switch (value_) {
    case plenty: return StatusBadge::Tone::good;
    case tight: return StatusBadge::Tone::warning;
    case over: return StatusBadge::Tone::bad;
  }
  return StatusBadge::Tone::bad;
}

std::string FrameBudgetView::ms(double milliseconds) { return numbers::decimal(milliseconds, 1) + " ms"; }

std::string FrameBudgetView::headroomText(double p99) {
  double headroom = budgetMs - p99;
  if (headroom >= 0) return ms(headroom) + " headroom";
  return ms(-headroom) + " over";
}

std::string_view FrameStage::title() const {
  switch (value_) {
    case inputs: return "Input";
    case model: return "Model";
    case overhead: return "Other";
    case reply: return "Send";
  }
  return "";
}

std::string_view FrameStage::detail() const {
  switch (value_) {
    case inputs: return "Staging the frame for the model";
    case model: return "Running the model";
    case overhead: return "Everything else in the frame";
    case reply: return "Sending the result to the zavod";
  }
  return "";
}

double FrameStage::value(const StatsEvent::Stages& stages) const {
  switch (value_) {
    case inputs: return stages.queue;
    case model: return stages.gpu;
    case overhead: return stages.other;
    case reply: return stages.send;
  }
  return 0;
}

platform::ui::Color FrameStage::color() const {
  switch (value_) {
    case inputs: return ui::color(0xEB6834, 0xD95926);
    case model: return ui::color(0x2A78D6, 0x3987E5);
    case overhead: return ui::color(0x1BAF7A, 0x199E70);
    case reply: return ui::color(0xEDA100, 0xC98500);
  }
  return ui::color(0, 0);
}

}  // namespace torvane::ui
