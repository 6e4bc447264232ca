#pragma once
// A draggable bottom sheet with three resting heights: a grab handle that cycles the detent, a
// header area that carries the resize drag, and a scrolling content area that shows only above
// the peek height. The owner holds the detent and the drag's running offset; the sheet writes
// the detent when a drag ends and when the handle is tapped. The height arithmetic is pure; at
// rest at full the sheet fills the space it is given but 8 points, whatever that space measures.
#include "platform/ui/View.h"

#include <array>
#include <string_view>

namespace larkspire::car {

namespace ui = platform::ui;

enum class NavSheetDetent { peek, half, full };

struct NavSheetDetents {
  static constexpr std::array<NavSheetDetent, 3> allCases{NavSheetDetent::peek, NavSheetDetent::half,
                                                          NavSheetDetent::full};
  static std::string_view name(NavSheetDetent detent);
  // peek: the peek height; half: the larger of peek and 0.48 x available; full: the larger of
  // peek and available - 8.
  static double height(NavSheetDetent detent, double available, double peek);
  // The detent whose height is nearest to `target`; on a tie the earlier one.
  static NavSheetDetent nearest(double target, double available, double peek);
  // peek -> half -> full -> peek.
  static NavSheetDetent next(NavSheetDetent detent);
  // What shows while a drag of `dragOffset` (positive downward) runs from `resting`: at least
  // 0.8 x peek, at most the available height.
  static double shownHeight(double resting, double dragOffset, double peek, double available);
  // The content shows except at peek with no drag or a downward one.
  static bool contentVisible(NavSheetDetent detent, double dragOffset);
  // Where a drag released with `predictedEnd` (its predicted end translation) comes to rest.
  static NavSheetDetent released(NavSheetDetent from, double predictedEnd, double available, double peek);
};

struct NavSheet {
  static constexpr double defaultPeek = 112;
  // The phone's height for the sheet until the page reports the real one.
  static constexpr double defaultAvailable = 760;

  ui::Binding<NavSheetDetent> detent;
  double peekHeight = defaultPeek;
  ui::View header;
  ui::View content;
  // The running drag's vertical translation (0 while none runs) and the height the sheet may
  // take, both kept by the owner and written by the drag.
  ui::Binding<double> dragOffset;
  ui::Binding<double> available;

  operator ui::View() const;  // NOLINT: a sheet is a view
};

}  // namespace larkspire::car
