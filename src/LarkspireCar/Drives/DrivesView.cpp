/*
 * Builds the list of drives and its rows from what the store holds, and the failure view and
 * bindings that show the store's messages. The views keep no drive data between builds: they read
 * the store each time, and their callbacks go back to it to load or to clear a message. An empty
 * list gives way to one of three states, while a filled one pairs each drive with its statistics.
 * Tapping a row pushes a link value, which the destinations declared on the list turn into a
 * screen.
 */
#include "LarkspireCar/Drives/DrivesView.h"

#include "LarkspireCar/Design/DashCard.h"
#include "LarkspireCar/Design/DriveFormat.h"
#include "LarkspireCar/Design/HomeStyle.h"
#include "LarkspireCar/Drives/DriveDetailView.h"
#include "LarkspireCar/Drives/SegmentDetailView.h"
#include "LarkspireCar/Settings/ToastView.h"

#include "platform/ui/Screen.h"

#include <functional>

namespace larkspire::car {

std::size_t DriveLink::hash() const { return std::hash<std::string>{}(routeId); }

// Folds in the same three fields that equality compares, so equal links hash equally. Each step
// mixes in the seed so far, which makes the order of the fields count; a field added to the struct
// belongs here too.
std::size_t DriveSegmentLink::hash() const {
  std::size_t seed = std::hash<std::string>{}(routeId);
  seed ^= std::hash<std::string>{}(segmentName) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  seed ^= std::hash<std::int64_t>{}(number) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}

// The button takes over `retry`, so whatever that callback captures must live as long as the
// button can be pressed.
ui::View failureView(const std::string& text, std::function<void()> retry) {
  return ui::VStack(ui::Align::leading, 8,
                    {ui::Label(text, "exclamationmark.triangle.fill").foregroundStyle(HomeStyle::warning()),
                     ui::Button("Try again", std::move(retry))});
}

// Both closures hold the store by reference, so it must outlive the binding.
ui::Binding<std::optional<std::string>> toastOf(DrivesStore& store) {
  return ui::Binding<std::optional<std::string>>([&store] { return store.toast(); },
                                                 [&store](std::optional<std::string> t) { store.setToast(std::move(t)); });
}

ui::Binding<bool> actionErrorShown(DrivesStore& store) {
  return ui::Binding<bool>([&store] { return store.actionError().has_value(); },
                           [&store](bool shown) {
                             // Only closing writes anything. Opening follows from the store's
                             // text, so a written true has nothing to set.
                             if (!shown) store.setActionError(std::nullopt);
                           });
}

std::string DriveRow::segmentText() const {
  if (!route.segmentCount) return route.routeId;
  // A segment counts as one minute: 90 segments make 5400 s, and 1 segment drops the plural "s".
  // The sign in front marks the time as an estimate, since a segment may be shorter.
  const std::int64_t n = *route.segmentCount;
  return "\u2248 " + DriveFormat::duration(static_cast<double>(n) * 60.0) + " \u00b7 " + std::to_string(n) +
         " segment" + (n == 1 ? "" : "s");
}

ui::View DriveRow::view() const {
  // Absent when the display name is missing, empty or the bare route id; the date then becomes the
  // title.
  const auto name = route.customName();
  // Missing statistics, or statistics without the flag, count as not excluded.
  const bool ignored = stats && stats->ignored.value_or(false);
  std::vector<ui::View> title = {ui::Text(name ? *name : DriveFormat::when(route.date())).font(ui::Font::headline).lineLimit(1)};
  if (route.preserved.value_or(false))
    title.push_back(ui::Image("star.fill").foregroundStyle(ui::Color::yellow).font(ui::Font::caption).accessibilityLabel("Preserved"));
  if (ignored)
    title.push_back(
        ui::Image("eye.slash").foregroundStyle(ui::Paint::secondary).font(ui::Font::caption).accessibilityLabel("Excluded from stats"));
  // The spacer takes up the free width, which pushes the distance to the trailing edge.
  title.push_back(ui::Spacer(4));
  if (stats)
    title.push_back(ui::Text(DriveFormat::distance(stats->distanceMeters, metric))
                        .font(ui::Font::subheadline)
                        .weight(ui::Weight::semibold)
                        .monospacedDigit());

  std::vector<ui::View> lines = {ui::HStack(ui::Align::firstTextBaseline, 6, std::move(title))};
  // The date gets its own line only when a name took the title, so it never appears twice.
  if (name)
    lines.push_back(ui::Text(DriveFormat::when(route.date())).font(ui::Font::subheadline).foregroundStyle(ui::Paint::secondary));
  if (stats) {
    lines.push_back(EngagementBar(stats->engagedPercent, stats->aolPercent, 5).view());
    std::vector<ui::View> line = {ui::Text(DriveFormat::duration(stats->durationSeconds)), ui::Text("\u00b7"),
                                  ui::Text(DriveFormat::percent(stats->engagedPercent) + " engaged").foregroundStyle(HomeStyle::engaged())};
    if (stats->model) {
      line.push_back(ui::Text("\u00b7"));
      line.push_back(ui::Text(*stats->model).lineLimit(1));
    }
    lines.push_back(ui::HStack(ui::Align::center, 6, std::move(line)).font(ui::Font::caption).foregroundStyle(ui::Paint::secondary));
  } else {
    // Without statistics the row has no distance or engagement bar, and the segment count stands
    // in for the duration.
    lines.push_back(ui::Text(segmentText()).font(ui::Font::caption).foregroundStyle(ui::Paint::secondary));
  }
  return ui::VStack(ui::Align::leading, 6, std::move(lines)).padding(ui::Edge::vertical, 2);
}

// The order of the checks matters. A load doesn't clear the old error until it succeeds, so the
// failure stays up during a retry. A store that hasn't loaded yet counts as loading, which keeps
// "No drives yet" for a successful load that found nothing.
ui::View DrivesView::emptyState() const {
  DrivesStore* s = &store;
  // A button's callback is no coroutine, so the load is spawned as a task of its own.
  if (store.error()) return failureView(*store.error(), [s] { ui::spawn([s]() -> platform::Async<void> { co_await s->load(); }); });
  if (store.loading() || !store.loaded())
    return ui::HStack({ui::ProgressView(), ui::Text("Loading drives\u2026").foregroundStyle(ui::Paint::secondary)});
  return ui::ContentUnavailable("No drives yet", "car.rear.road.lane", "Drives recorded on the zavod appear here.");
}

ui::View DrivesView::view() const {
  // The callbacks below capture this pointer instead of `this`, because the view is a plain value
  // that may be gone when they run. The store must outlive them.
  DrivesStore* s = &store;
  std::vector<ui::View> sections;
  const auto& routes = store.routes();
  // The note appears only above drives; an empty list shows its own state instead.
  if (store.partialHistory() && !routes.empty())
    sections.push_back(ui::Section(ui::View(), {ui::Label("The zavod is still scanning recordings, so some older drives may be missing.",
                                                          "hourglass")
                                                    .font(ui::Font::footnote)
                                                    .foregroundStyle(ui::Paint::secondary)}));
  if (routes.empty()) {
    sections.push_back(ui::Section(ui::View(), {emptyState()}));
  } else {
    // Read once, so that all rows use the same unit.
    const bool metric = store.isMetric();
    sections.push_back(ui::Section(
        ui::View(),
        {ui::ForEach(routes, &DrivesAPI::Route::routeId,
                     [&](const DrivesAPI::Route& r) {
                       // The row gets its own copies of the drive and its statistics, while the
                       // link carries just the id.
                       return ui::NavigationLink(DriveLink{r.routeId}, DriveRow{r, store.stats(r.routeId), metric}.view());
                     })},
        ui::Text("Engagement, distance and model come from Orrery's drive stats, which cover its most recent analysed drives.")));
  }
  // Showing the screen loads only stale data, whereas a pull asks the device even within the 30 s.
  // The alert's text is built whether or not there is a failure, hence the empty fallback.
  return ui::List(std::move(sections))
      .navigationTitle("Drives")
      .navigationDestination<DriveLink>([s](const DriveLink& link) { return ui::make<DriveDetailView>(std::ref(*s), link.routeId); })
      .navigationDestination<DriveSegmentLink>(
          [s](const DriveSegmentLink& link) { return ui::make<SegmentDetailView>(std::ref(*s), link); })
      // Again with each new device setting, whose store starts empty.
      .task(store.connection().generation(), [s]() -> platform::Async<void> { co_await s->loadIfStale(); })
      .refreshable([s]() -> platform::Async<void> { co_await s->load(); })
      .overlay(ToastView(toastOf(store)), ui::Align::bottom)
      .alert("Couldn't do that", actionErrorShown(store), {ui::Button("OK", ui::Role::cancel)},
             ui::Text(store.actionError().value_or("")));
}

}  // namespace larkspire::car
