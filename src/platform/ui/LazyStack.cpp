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
  const std::size_t shown = seen.reported ? seen.last - seen.first + 1 : kLazyFirstView;
  if (rows.followsEnd) return {rows.count > shown ? rows.count - shown : 0, rows.count - 1};
  std::size_t first = 0;
  if (seen.reported) {
    first = std::min(seen.first, rows.count - 1);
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
  w.begin = first > kLazyOverscan ? (first - kLazyOverscan) / kLazyChunk * kLazyChunk : 0;
  const std::size_t end = (last + 1 + kLazyOverscan + kLazyChunk - 1) / kLazyChunk * kLazyChunk;
  w.end = std::min(count, end);
  const double step = rowHeight + spacing;
  if (w.begin > 0) w.above = static_cast<double>(w.begin) * step - spacing;
  if (w.end < count) w.below = static_cast<double>(count - w.end) * step - spacing;
  return w;
}

}  // namespace platform::ui
