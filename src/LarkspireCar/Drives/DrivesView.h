#pragma once
// The Drives tab's root: the drives the device recorded, newest first, each row opening the
// drive's screen. In place of an empty list it shows the load's failure with "Try again", a
// loading line or "No drives yet"; a note says when the device is still scanning. It loads when
// shown if its data is 30 s old, reloads on pull-to-refresh, shows the store's transient
// message and its failed actions. It declares the tab's two destinations, the drive and the
// segment screens.
#include "LarkspireCar/Drives/DrivesStore.h"
#include "LarkspireCar/Home/HomeAPI.h"

#include "platform/ui/View.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace larkspire::car {

namespace ui = platform::ui;

// Opens a drive's screen.
struct DriveLink {
  std::string routeId;
  bool operator==(const DriveLink&) const = default;
  std::size_t hash() const;
};

// Opens a segment's screen.
struct DriveSegmentLink {
  std::string routeId;
  std::string segmentName;
  std::int64_t number = 0;
  bool operator==(const DriveSegmentLink&) const = default;
  std::size_t hash() const;
};

// One drive of the list: its name or date, preserved and excluded marks, and its statistics or
// an estimate from its segment count.
struct DriveRow {
  DrivesAPI::Route route;
  std::optional<HomeAPI::Drive> stats;
  bool metric = false;

  // "≈ 1 h 30 min · 90 segments", or the route id without a segment count.
  std::string segmentText() const;
  ui::View view() const;
  operator ui::View() const { return view(); }  // NOLINT: a view
};

struct DrivesView {
  explicit DrivesView(DrivesStore& store) : store(store) {}

  DrivesStore& store;

  ui::View view() const;
  operator ui::View() const { return view(); }  // NOLINT: a view

 private:
  ui::View emptyState() const;
};

// The store's transient message, for a ToastView.
ui::Binding<std::optional<std::string>> toastOf(DrivesStore& store);
// Whether the store holds an action's failure; closing the alert clears it.
ui::Binding<bool> actionErrorShown(DrivesStore& store);
// The view of a failed load: the text with a warning symbol, and "Try again".
ui::View failureView(const std::string& text, std::function<void()> retry);

}  // namespace larkspire::car
