#pragma once
// The dashboard: the device-state strip, the drive-history banner and nine cards over the
// dashboard store, with the store's transient message at the bottom. It polls the device
// exactly while it is on screen and the scene is active; without a configured device it shows
// only the set-up prompt, or nothing.
#include "LarkspireCar/Home/DashboardStore.h"
#include "platform/ui/View.h"

#include <optional>
#include <string>

namespace larkspire::car {

namespace ui = platform::ui;

struct DashboardView {
  explicit DashboardView(DashboardStore& store, bool scrolls = false) : scrolls(scrolls), store(store) {}

  // The self-scrolling form with pull-to-refresh; the app shows the bare column.
  bool scrolls = false;
  DashboardStore& store;
  // Without a configured device, the set-up prompt; the Drive tab, whose link line and connect
  // button already say how to connect, shows nothing in its place.
  bool promptsSetUp = true;

  ui::View view() const;
  operator ui::View() const { return view(); }  // NOLINT: a dashboard is a view

 private:
  ui::View cards() const;
};

// The device-state pill and, when the device reports one, the outside temperature.
struct StatusStrip {
  DashboardStore& store;

  std::optional<std::string> state() const;
  std::string stateText() const;
  std::string stateSymbol() const;
  ui::Color stateTint() const;

  static ui::View pill(std::string text, std::string symbol, ui::Color tint);
  ui::View view() const;
  operator ui::View() const { return view(); }  // NOLINT
};

// One line on the device's drive-history analysis; nothing when none is pending or running.
struct AnalysisBanner {
  std::optional<HomeAPI::Analysis> analysis;

  ui::View view() const;
  operator ui::View() const { return view(); }  // NOLINT
};

}  // namespace larkspire::car
