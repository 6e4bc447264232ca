#pragma once
// A vertical stack whose rows are built only near the part of its scroll view that shows: the
// stack is given a count of rows, a function that builds row i and a function that names it (a
// name that stays with the row while rows before it are dropped or rows after it are added).
// The host builds the rows around the range the page last reported as visible; the rows not
// built stand as space of their estimated height, so the scroll bar and the scroll position
// stay true. A render of a window whose rows only moved (the oldest dropped) changes the rows'
// names nowhere, so the page is sent only the spacers and the rows that came or went. Each page
// (browser tab) that shows the window reports its own place, and the rows near each are built.
#include <cstdint>
#include "platform/ui/View.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// What a page last reported of a lazy stack: the first and last visible rows (inclusive),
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

// What a lazy stack, grid or list builds for all the pages (browser tabs) that show its window,
// each at its own place: runs of rows, in order, each after a space as tall as the rows before it
// that are not built, and the space after the last run. The host puts it on the node (attribute
// "lazyRuns") for the renderer.
struct LazyRuns {
  struct Run {
    std::size_t begin = 0, end = 0;  // items (rows, a grid's cells) [begin, end)
    double above = 0;                // the space before them
    bool operator==(const Run&) const = default;
  };
  std::vector<Run> runs;
  double below = 0;  // the space after the last run
  bool operator==(const LazyRuns&) const = default;
};

// The runs that the windows of the pages make together, those that overlap or touch joined, of
// `count` items laid out `columns` to a row (one for a stack or a list), rows `step` apart (a
// row's height and the spacing) with `spacing` between them: a window of a grid is widened to
// whole rows. No window: no runs.
LazyRuns lazyRuns(std::vector<LazyWindow> windows, std::size_t count, std::size_t columns, double step, double spacing);
// The runs a resolved lazy stack, grid or list holds, or nullptr.
const LazyRuns* lazyRunsOf(const Node& n);

// ----- Lazy grids -----
//
// A LazyVGrid's cells are given as views (cheap values), but only the cells of the rows near
// those the page shows are resolved and drawn, so the tasks of cells out of view (a thumbnail's
// download) never start and the page holds a few screens of cells, not all of them. The page
// reports the columns it lays the cells in, the height of a row with the spacing after it, and
// the first and last rows in view; the host builds whole rows: the rows in view and
// kLazyGridScreensAhead times as many on each side, moved in steps of as many rows as are in
// view. Before any report it builds the first kLazyGridFirstCells cells, and a grid of no more
// cells is always built whole.
inline constexpr std::size_t kLazyGridFirstCells = 24;
// The fewest rows built on each side of those in view.
inline constexpr std::size_t kLazyGridLeastBand = 2;
// The screens of rows (as many as are in view) built ahead of those in view, on each side: a
// fast step of the wheel or a flick, two screens and more, lands among rows already laid out,
// before the page can have asked for them.
inline constexpr std::size_t kLazyGridScreensAhead = 3;
// The most columns a report may name.
inline constexpr std::size_t kLazyGridMostColumns = 64;
// The height of a row with its spacing before the page measured one, in points.
inline constexpr double kLazyGridEstimatedStep = 100;

// A list's section lays out a plain group (a ForEach) of more rows than this lazily, as a lazy
// grid of one column without spacing; a shorter one is built whole.
inline constexpr std::size_t kLazyListLeast = 100;

// What a page last reported of a lazy grid.
struct LazyGridSeen {
  std::size_t columns = 1;
  double rowStep = kLazyGridEstimatedStep;
  // The rows in view, in cells: the first cell of the first row and the last of the last, and
  // the first cell's id, so the same rows stay in view when cells before them go.
  LazySeen cells;
};

// The cells [begin, end) a lazy grid of `ids.size()` cells builds, and the heights of the spaces
// standing for the rows before and after them. `ids` are the cells' explicit ids ("" for none).
LazyWindow lazyGridWindow(const std::vector<std::string>& ids, const LazyGridSeen& seen, double spacing);

}  // namespace platform::ui
