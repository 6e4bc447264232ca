/*
 * Works out which rows or cells of a lazy container get built and how tall the spaces for the rest
 * are. A page's last report goes through lazyVisible, which finds the same rows in the list as it
 * is now, and lazyWindow widens that range; lazyGridWindow does both for a grid. lazyRuns then
 * joins the windows of several pages, and lazyRunsOf reads the joined result back from a node. The
 * calculations keep no state between calls.
 */
#include "platform/ui/LazyStack.h"

#include <algorithm>
#include <memory>

namespace platform::ui {

View LazyVStack(std::string alignment, std::optional<double> spacing, LazyRows rows) {
  View v(Kind::lazyVStack);
  v.attr("alignment", std::move(alignment));
  v.attr("spacing", spacing.value_or(8));
  v.behavior().lazyRows = std::make_shared<const LazyRows>(std::move(rows));
  return v;
}

std::pair<std::size_t, std::size_t> lazyVisible(const LazyRows& rows, const LazySeen& seen) {
  if (rows.count == 0) return {0, 0};
  // The reported range is inclusive, so rows 5 to 9 count as 5. Last must not be below first, as
  // the subtraction is unsigned.
  const std::size_t shown = seen.reported ? seen.last - seen.first + 1 : kLazyFirstView;
  if (rows.followsEnd) return {rows.count > shown ? rows.count - shown : 0, rows.count - 1};
  std::size_t first = 0;
  if (seen.reported) {
    first = std::min(seen.first, rows.count - 1);
    // Without an id function or a reported id, the clamped index stands. The search below also
    // leaves it alone when the id is gone.
    if (!seen.firstId.empty() && rows.id && rows.id(first) != seen.firstId) {
      // The rows moved: find the one that was first, nearest its old place first.
      for (std::size_t d = 1; d < rows.count; ++d) {
        if (d <= first && rows.id(first - d) == seen.firstId) {
          first -= d;
          break;
        }
        if (first + d < rows.count && rows.id(first + d) == seen.firstId) {
          first += d;
          break;
        }
        // Both sides are used up: no row is left at this distance or farther.
        if (d > first && first + d >= rows.count) break;
      }
    }
  }
  return {first, std::min(rows.count - 1, first + shown - 1)};
}

LazyWindow lazyWindow(std::size_t count, std::size_t first, std::size_t last, double rowHeight, double spacing) {
  LazyWindow w;
  if (count == 0) return w;
  last = std::min(last, count - 1);
  first = std::min(first, last);
  // With first 57 and last 70, begin is 27 rounded down to 20 and end is 101 rounded up to 120.
  // The test keeps the unsigned subtraction from wrapping.
  w.begin = first > kLazyOverscan ? (first - kLazyOverscan) / kLazyChunk * kLazyChunk : 0;
  const std::size_t end = (last + 1 + kLazyOverscan + kLazyChunk - 1) / kLazyChunk * kLazyChunk;
  w.end = std::min(count, end);
  const double step = rowHeight + spacing;
  // The stack adds its own spacing after the spacer, so one is left out here: 20 rows of 20 with
  // spacing 8 give 552, and row 20 starts at 560.
  if (w.begin > 0) w.above = static_cast<double>(w.begin) * step - spacing;
  if (w.end < count) w.below = static_cast<double>(count - w.end) * step - spacing;
  return w;
}

LazyRuns lazyRuns(std::vector<LazyWindow> windows, std::size_t count, std::size_t columns, double step, double spacing) {
  LazyRuns out;
  columns = std::max<std::size_t>(columns, 1);
  auto rowsBefore = [columns](std::size_t item) { return (item + columns - 1) / columns; };
  // Sorted by begin, a window can only join the last run.
  std::sort(windows.begin(), windows.end(), [](const LazyWindow& a, const LazyWindow& b) { return a.begin < b.begin; });
  for (const LazyWindow& w : windows) {
    const std::size_t begin = std::min(w.begin, count) / columns * columns;
    const std::size_t end = std::min(count, rowsBefore(w.end) * columns);
    if (begin >= end) continue;
    if (!out.runs.empty() && begin <= out.runs.back().end) out.runs.back().end = std::max(out.runs.back().end, end);
    else out.runs.push_back({begin, end, 0});
  }
  auto space = [step, spacing](std::size_t rows) { return rows > 0 ? static_cast<double>(rows) * step - spacing : 0.0; };
  std::size_t built = 0;  // rows up to the end of the last run
  for (LazyRuns::Run& r : out.runs) {
    // Runs are disjoint and begin on a whole row, so this difference cannot go negative.
    r.above = space(r.begin / columns - built);
    built = rowsBefore(r.end);
  }
  out.below = space(rowsBefore(count) - built);
  return out;
}

const LazyRuns* lazyRunsOf(const Node& n) {
  const auto* runs = n.attrAs<std::shared_ptr<const LazyRuns>>("lazyRuns");
  return runs ? runs->get() : nullptr;
}

LazyWindow lazyGridWindow(const std::vector<std::string>& ids, const LazyGridSeen& seen, double spacing) {
  const std::size_t count = ids.size();
  LazyWindow w;
  if (count == 0) return w;
  const std::size_t columns = std::clamp<std::size_t>(seen.columns, 1, kLazyGridMostColumns);
  const std::size_t rows = (count + columns - 1) / columns;
  std::size_t beginRow = 0, endRow = 0;
  if (count <= kLazyGridFirstCells) {
    endRow = rows;  // a small grid is built whole, whatever the page shows of it
  } else if (!seen.cells.reported) {
    endRow = std::min(rows, (kLazyGridFirstCells + columns - 1) / columns);
  } else {
    // The cells in view where they are now (found by the first one's id), then their rows.
    LazyRows byCell;
    byCell.count = count;
    byCell.id = [&ids](std::size_t i) { return ids[i]; };
    const auto [firstCell, lastCell] = lazyVisible(byCell, seen.cells);
    const std::size_t first = firstCell / columns, last = std::max(first, lastCell / columns);
    // With rows 20 to 23 in view, band is 4 and ahead is 12, so rows 8 to 35 are built.
    const std::size_t band = std::max(kLazyGridLeastBand, last - first + 1), ahead = band * kLazyGridScreensAhead;
    beginRow = first > ahead ? (first - ahead) / band * band : 0;
    endRow = std::min(rows, (last + 1 + ahead + band - 1) / band * band);
  }
  w.begin = beginRow * columns;
  w.end = std::min(count, endRow * columns);
  const double step = seen.rowStep;
  if (beginRow > 0) w.above = static_cast<double>(beginRow) * step - spacing;
  if (endRow < rows) w.below = static_cast<double>(rows - endRow) * step - spacing;
  return w;
}

}  // namespace platform::ui
