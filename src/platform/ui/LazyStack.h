#pragma once
// A vertical stack whose rows are built only near the part of its scroll view that shows: the
// stack is given a count of rows, a function that builds row i and a function that names it (a
// name that stays with the row while rows before it are dropped or rows after it are added).
// The host builds the rows around the range the page last reported as visible; the rows not
// built stand as space of their estimated height, so the scroll bar and the scroll position
// stay true. A render of a window whose rows only moved (the oldest dropped) changes the rows'
// names nowhere, so the page is sent only the spacers and the rows that came or went.
#include "platform/ui/View.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace platform::ui {

struct LazyRows {
  std::size_t count = 0;
  std::function<std::string(std::size_t)> id;
  std::function<View(std::size_t)> row;
  // The height one row not built stands for, in points.
  double estimatedHeight = 20;
  // The last rows are built whatever was last reported: a list that follows its end.
  bool followsEnd = false;
};

View LazyVStack(std::string alignment, std::optional<double> spacing, LazyRows rows);

// Rows built on each side of the visible ones, and the step windows move by, so that a scroll
// of a few rows rebuilds nothing.
inline constexpr std::size_t kLazyOverscan = 30;
inline constexpr std::size_t kLazyChunk = 20;
// The rows taken as visible before the page has reported any, and the most a report may name.
inline constexpr std::size_t kLazyFirstView = 40;
inline constexpr std::size_t kLazyMostVisible = 400;

// What the page last reported of a lazy stack: the first and last visible rows (inclusive),
// and the first one's id.
struct LazySeen {
  std::size_t first = 0, last = 0;
  std::string firstId;
  bool reported = false;
};

// The visible rows [first, last] for `rows` as they stand now: where the row last reported
// first is now (found by its id), as many rows as were reported; the last rows when the stack
// follows its end; the first rows before any report. {0, 0} when there are no rows.
std::pair<std::size_t, std::size_t> lazyVisible(const LazyRows& rows, const LazySeen& seen);

// The rows a lazy stack builds.
struct LazyWindow {
  std::size_t begin = 0, end = 0;  // rows [begin, end)
  // The heights of the spaces standing for the rows before `begin` and after `end`; each is
  // followed or preceded by the stack's spacing, so row i starts at i * (rowHeight + spacing).
  double above = 0, below = 0;
  bool operator==(const LazyWindow&) const = default;
};

// The window around visible rows [first, last] of `count`: kLazyOverscan more on each side,
// widened to multiples of kLazyChunk.
LazyWindow lazyWindow(std::size_t count, std::size_t first, std::size_t last, double rowHeight, double spacing);

}  // namespace platform::ui
