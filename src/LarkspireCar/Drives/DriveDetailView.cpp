/*
 * Draws one drive from two sources in the store, the row of the drives list (route) and the
 * separately loaded detail, plus the statistics when they cover the drive. The small getters
 * decide which source wins, and the summary, actions and segments are built from them on each
 * render. Opening the screen or pulling to refresh loads the detail; until it arrives, the route
 * fills in what it can. Changes go through the store as spawned tasks, and the controls for
 * changing the drive are disabled while it is busy. Renaming and deleting first record the current
 * client in asked_, then open their alert or dialog, and the answer is sent through that recorded
 * client.
 */
#include "LarkspireCar/Drives/DriveDetailView.h"

#include "LarkspireCar/Design/DashCard.h"
#include "LarkspireCar/Design/DriveFormat.h"
#include "LarkspireCar/Design/HomeStyle.h"
#include "LarkspireCar/Drives/DrivesView.h"
#include "LarkspireCar/Home/DriveAttention.h"
#include "LarkspireCar/Settings/ToastView.h"
#include "LarkspireKit/URL.h"

#include "platform/OpenURL.h"

#include <algorithm>
#include <utility>

namespace larkspire::car {

namespace {

// One segment of the drive: which minute it covers and whether it has a preview clip.
ui::View segmentRow(const DrivesAPI::Segment& segment) {
  // Segment numbers serve as minutes from the start of the drive: number 0 reads "0:00 – 1:00" and
  // number 3 reads "3:00 – 4:00".
  const std::string n = std::to_string(segment.number);
  // The minute after the last one of the range would overflow: it stays unnamed there.
  const std::string next = segment.number == INT64_MAX ? "\u2026" : std::to_string(segment.number + 1);
  std::vector<ui::View> items = {
      ui::VStack(ui::Align::leading, 2,
                 {ui::Text("Segment " + n).font(ui::Font::body).weight(ui::Weight::medium),
                  ui::Text(n + ":00 \u2013 " + next + ":00 into the drive").font(ui::Font::caption).foregroundStyle(ui::Paint::secondary)}),
      ui::Spacer()};
  // The icon stands for the qcamera file alone, which is what hasVideo() looks up; a segment with
  // just full camera files gets none.
  if (segment.hasVideo())
    items.push_back(ui::Image("play.rectangle.fill").foregroundStyle(HomeStyle::pink()).accessibilityLabel("Has video"));
  return ui::HStack(std::move(items));
}

}  // namespace

DriveDetailView::DriveDetailView(DrivesStore& store, std::string routeId) : store_(store), routeId_(std::move(routeId)) {}

// Null until the detail has been loaded. The pointer leads into the store's own map, so use it
// within one render and don't keep it across a co_await, during which the store may change.
const DrivesAPI::Detail* DriveDetailView::detail() const {
  auto it = store_.details().find(routeId_);
  return it == store_.details().end() ? nullptr : &it->second;
}

// Two places track work on a drive: the store's busy set, and the dashboard's set of drives whose
// ignore setting is being changed. Either one disables the controls here, so both have to be
// asked.
bool DriveDetailView::busy() const {
  return store_.busy().contains(routeId_) || store_.dashboard().ignoring().contains(routeId_);
}

// The detail is asked first and the route second, and a source that leaves the field out is passed
// over. With no answer from either, the drive counts as not preserved.
bool DriveDetailView::preserved() const {
  if (auto* d = detail(); d && d->preserved) return *d->preserved;
  if (auto* r = route(); r && r->preserved) return *r->preserved;
  return false;
}

// Here the route comes before the detail, the reverse of preserved(). In both sources the start
// time is preferred and the file time stands in for it, so a route with just a file time still
// wins over a detail with a start time.
std::optional<platform::Date> DriveDetailView::date() const {
  if (auto* r = route())
    if (auto d = r->date()) return d;
  if (auto* d = detail()) {
    if (auto start = DriveFormat::date(d->startTime)) return start;
    return DriveFormat::date(d->fileTime);
  }
  return std::nullopt;
}

// The loaded segment list outranks the reported numbers: a detail with 11 segments listed and a
// segmentCount of 12 gives 11, and an empty list gives 0. The reported counts, the detail's and
// then the route's, serve when no list came. The result 0 also stands for "not known".
std::int64_t DriveDetailView::segmentCount() const {
  if (auto* d = detail()) {
    if (d->segments) return static_cast<std::int64_t>(d->segments->size());
    if (d->segmentCount) return *d->segmentCount;
  }
  if (auto* r = route(); r && r->segmentCount) return *r->segmentCount;
  return 0;
}

// A name in the detail settles the matter even when it is empty or equal to the route id: the
// result is then nullopt and the route's name isn't tried. Callers take nullopt as "show the date
// instead".
std::optional<std::string> DriveDetailView::customName() const {
  std::optional<std::string> candidate;
  if (auto* d = detail(); d && d->displayName) candidate = d->displayName;
  else if (auto* r = route()) candidate = r->displayName;
  if (!candidate || candidate->empty() || *candidate == routeId_) return std::nullopt;
  return candidate;
}

ui::View DriveDetailView::summary() const {
  const auto name = customName();
  const bool metric = store_.isMetric();
  std::vector<ui::View> titleLines = {ui::Text(name ? *name : DriveFormat::when(date())).font(ui::Font::title2).weight(ui::Weight::bold)};
  // Without a custom name the date is already the title, so this second line appears just for
  // named drives.
  if (name) titleLines.push_back(ui::Text(DriveFormat::when(date())).foregroundStyle(ui::Paint::secondary));
  titleLines.push_back(
      ui::Text(routeId_).font(ui::Font::caption.designed(ui::Design::monospaced)).foregroundStyle(ui::Paint::secondary).textSelection());
  std::vector<ui::View> parts = {ui::VStack(ui::Align::leading, 2, std::move(titleLines))};

  // The statistics decide the form of the summary: measured figures when they include the drive,
  // otherwise an estimate from the number of segments.
  if (auto s = stats()) {
    std::vector<ui::View> stat = {
        ui::Grid(ui::Align::leading, 12, 10,
                 {ui::GridRow({StatTile(DriveFormat::distance(s->distanceMeters, metric), "distance").view(),
                               StatTile(DriveFormat::duration(s->durationSeconds), "duration").view()}),
                  ui::GridRow({StatTile(DriveFormat::percent(s->engagedPercent), "engaged", HomeStyle::engaged()).view(),
                               StatTile(DriveFormat::percent(s->aolPercent), "AOL steering", HomeStyle::pink()).view()})}),
        EngagementBar(s->engagedPercent, s->aolPercent).view(), DriveAttention(*s).view()};
    // Comparing the optional with false matters: an unset `complete` is not equal to false, so the
    // reason appears just when the statistics say outright that they are incomplete.
    if (s->complete == false && s->reason)
      stat.push_back(ui::Text(*s->reason).font(ui::Font::footnote).foregroundStyle(HomeStyle::warning()));
    parts.push_back(ui::VStack(ui::Align::leading, 12, std::move(stat)));
  } else {
    // The estimate counts one minute per segment, so 12 segments become 720 seconds. It is an
    // upper guess when the last segment is short, hence the "≈" in front.
    const std::int64_t n = segmentCount();
    parts.push_back(ui::VStack(
        ui::Align::leading, 12,
        {ui::HStack({StatTile("\u2248 " + DriveFormat::duration(static_cast<double>(n) * 60.0), "recorded").view(),
                     StatTile(std::to_string(n), "segments").view()}),
         ui::Text("Orrery's drive stats don't include this drive.").font(ui::Font::footnote).foregroundStyle(ui::Paint::secondary)}));
  }

  if (auto* d = detail()) {
    std::vector<ui::View> state;
    // An absent availability is treated like "ready" and shows nothing. For other values the given
    // reason is preferred, with the availability word itself in title case as the fallback.
    if (d->availability && *d->availability != "ready")
      state.push_back(ui::Label(d->reason ? *d->reason : DriveFormat::titleCase(*d->availability), "exclamationmark.triangle")
                          .font(ui::Font::footnote)
                          .foregroundStyle(HomeStyle::warning()));
    if (d->warnings) {
      for (std::size_t i = 0; i < d->warnings->size(); ++i) {
        const JSONValue& w = (*d->warnings)[i];
        auto text = w.string();
        // A warning may be a plain string or an object with a "message" string. Entries of another
        // shape leave `text` empty and are skipped. The ids use the position in the list, so two
        // warnings with the same text still get different ids.
        if (!text) {
          if (auto message = w["message"]) text = message->string();
        }
        if (text)
          state.push_back(ui::Label(*text, "exclamationmark.triangle")
                              .font(ui::Font::footnote)
                              .foregroundStyle(HomeStyle::warning())
                              .id("warning-" + std::to_string(i)));
      }
    }
    // The contains() test guards the at() below, which throws on a key that isn't there. The
    // fcamera size may be absent; it is then passed on as an empty optional, and the line is still
    // shown.
    if (d->videoBytes && d->videoBytes->contains("qcamera")) {
      std::optional<double> full;
      if (auto it = d->videoBytes->find("fcamera"); it != d->videoBytes->end()) full = it->second;
      state.push_back(ui::Text("Preview video: " + DriveFormat::bytes(d->videoBytes->at("qcamera")) + " \u00b7 full cameras: " +
                               DriveFormat::bytes(full))
                          .font(ui::Font::caption)
                          .foregroundStyle(ui::Paint::secondary));
    }
    // An empty stack would still take up a place, and so spacing, in the summary.
    if (!state.empty()) parts.push_back(ui::VStack(ui::Align::leading, 12, std::move(state)));
  }
  return ui::VStack(ui::Align::leading, 12, std::move(parts)).padding(ui::Edge::vertical, 4);
}

ui::View DriveDetailView::actions() {
  // The tasks started below capture the store pointer and a copy of the id, not the screen, so
  // their work doesn't depend on the screen's members. The store itself has to outlive them.
  DrivesStore* s = &store_;
  const std::string id = routeId_;
  const bool isBusy = busy();
  const auto name = customName();
  std::vector<ui::View> rows;
  rows.push_back(ui::Button(ui::HStack({ui::Label("Name", "pencil"), ui::Spacer(),
                                        ui::Text(name ? *name : "None").foregroundStyle(ui::Paint::secondary)}),
                            [this, name] {
                              // The field starts with the present custom name, or empty when there
                              // is none. The client is recorded before the alert opens, so
                              // switching to another device while typing doesn't redirect the
                              // rename.
                              newName_ = name.value_or("");
                              asked_ = store_.connection().client();
                              renaming_ = true;
                            })
                     .disabled(isBusy));
  // The toggle holds no value of its own: it reads preserved() and its setter just asks the store
  // for the change. If the store's data doesn't change, the switch goes on showing the old value.
  rows.push_back(ui::Toggle(ui::Label("Preserve", "star"), ui::Binding<bool>([this] { return preserved(); },
                                                                               [s, id](bool on) {
                                                                                 ui::spawn([s, id, on]() -> platform::Async<void> {
                                                                                   co_await s->setPreserved(id, on);
                                                                                 });
                                                                               }))
                     .disabled(isBusy));
  auto ignore = [s, id](bool on) {
    ui::spawn([s, id, on]() -> platform::Async<void> { co_await s->setIgnored(id, on); });
  };
  if (auto st = stats()) {
    // Statistics that don't mention the setting count as not ignored.
    const bool ignored = st->ignored.value_or(false);
    rows.push_back(ui::Toggle(ui::Label("Ignore in stats", "eye.slash"), ui::Binding<bool>([ignored] { return ignored; }, ignore))
                       .disabled(isBusy));
  } else {
    // The statistics leave the drive out: what the device last accepted for it, when this run
    // changed it, is the choice in effect.
    const std::optional<bool> accepted = store_.dashboard().acceptedIgnore(id);
    // `accepted` has three states. True marks "Ignore in stats", false marks "Include in stats",
    // and an empty optional equals neither, so no entry is marked. That is why this is a menu and
    // not a toggle, which would have to claim one of the two.
    auto choice = [&ignore, accepted](const char* title, const char* symbol, bool ignored) {
      ui::View button = ui::Button(ui::Label(title, symbol), [ignore, ignored] { ignore(ignored); });
      return accepted == ignored ? button.accessibilityAddTraits("selected") : button;
    };
    rows.push_back(ui::Menu(ui::Label("Drive stats", "chart.bar"),
                            {choice("Ignore in stats", "eye.slash", true), choice("Include in stats", "eye", false)})
                       .disabled(isBusy));
  }
  // The row is left out when the link is absent or doesn't parse, so the button never gets text
  // that isn't a URL. The string is copied because the press comes after this render, when the
  // route pointer may no longer hold.
  if (auto* r = route(); r && r->connectUrl && URL::parse(*r->connectUrl)) {
    const std::string url = *r->connectUrl;
    rows.push_back(ui::Button(ui::Label("Open in zavod connect", "safari"), [url] { platform::openURL(url); }));
  }
  return ui::Group(std::move(rows));
}

ui::View DriveDetailView::segmentsSection() const {
  DrivesStore* s = &store_;
  const std::string id = routeId_;
  const std::int64_t count = segmentCount();
  // A count of 0 is left out of the header, since it may just mean that the detail hasn't loaded
  // yet.
  const std::string header = count > 0 ? "Segments (" + std::to_string(count) + ")" : "Segments";
  const auto* d = detail();
  ui::View content;
  // The order of these cases matters. Segments already loaded stay visible even if a later load
  // failed; an error comes before the spinner, which would otherwise turn forever after a failed
  // first load; the last case is a loaded detail with no segments.
  if (d && d->segments && !d->segments->empty()) {
    // Sorting works on a copy, because the list belongs to the store and is const here. The stable
    // sort keeps segments with equal numbers in the order received.
    auto segments = *d->segments;
    std::stable_sort(segments.begin(), segments.end(),
                     [](const DrivesAPI::Segment& a, const DrivesAPI::Segment& b) { return a.number < b.number; });
    content = ui::ForEach(segments, &DrivesAPI::Segment::segmentName, [&](const DrivesAPI::Segment& seg) {
      return ui::NavigationLink(DriveSegmentLink{id, seg.segmentName, seg.number}, segmentRow(seg));
    });
  } else if (auto e = store_.detailErrors().find(id); e != store_.detailErrors().end()) {
    content = failureView(e->second, [s, id] { ui::spawn([s, id]() -> platform::Async<void> { co_await s->loadDetail(id); }); });
  } else if (!d) {
    content = ui::HStack({ui::ProgressView(), ui::Text("Loading segments\u2026").foregroundStyle(ui::Paint::secondary)});
  } else {
    content = ui::Text("No segments on the zavod.").foregroundStyle(ui::Paint::secondary);
  }
  return ui::Section(header, {content});
}

ui::View DriveDetailView::body() {
  DrivesStore* s = &store_;
  const std::string id = routeId_;
  // These values are fixed for this render. Handlers that run later read afresh what may have
  // changed since, as the star button does.
  const bool isBusy = busy();
  const bool isPreserved = preserved();
  const auto name = customName();
  auto dismissal = environment().dismiss;
  return ui::List({ui::Section(ui::View(), {summary()}), ui::Section("Drive", {actions()}), segmentsSection(),
                   ui::Section(ui::View(),
                               {ui::Button(ui::Label("Delete Drive", "trash"), ui::Role::destructive,
                                          [this] {
                                            // Recorded before the dialog opens, so the deletion
                                            // goes to the device that was current when the
                                            // question was asked, even if the connection changes
                                            // before the answer.
                                            asked_ = store_.connection().client();
                                            confirmDelete_ = true;
                                          })
                                    .disabled(isBusy)},
                               ui::Text("Deleting removes the drive's video and logs from the zavod for good. The car must be parked."))})
      .navigationTitle(name ? *name : DriveFormat::when(date()))
      .navigationBarTitleDisplayMode("inline")
      .toolbar({ui::ToolbarItem(
          "topBarTrailing",
          ui::Button(isPreserved ? ui::Image("star.fill").foregroundStyle(ui::Color::yellow) : ui::Image("star").foregroundStyle(HomeStyle::pink()),
                     [this, s, id] {
                       // Worked out at the press rather than taken from isPreserved, which dates
                       // from the render and might ask for the state the drive already has.
                       const bool want = !preserved();
                       ui::spawn([s, id, want]() -> platform::Async<void> { co_await s->setPreserved(id, want); });
                     })
              .buttonStyle("plain")
              .accessibilityLabel(isPreserved ? "Stop preserving" : "Preserve")
              .disabled(isBusy))})
      .task([s, id]() -> platform::Async<void> { co_await s->loadDetail(id); })
      .refreshable([s, id]() -> platform::Async<void> {
        // The two loads run one after the other: the statistics are requested once the detail load
        // has ended.
        co_await s->loadDetail(id);
        co_await s->dashboard().refreshStats();
      })
      .alert("Rename drive", ui::bind(renaming_),
             {ui::TextField("Name", ui::bind(newName_)),
              ui::Button("Save",
                         [this, s, id] {
                           // The typed text and the recorded client are copied at the press, so
                           // opening the alert again can't alter a rename already under way.
                           std::string typed = newName_;
                           // It runs to its end whether or not the screen stays; a name refused
                           // comes back to the alert once its error has been read.
                           spawnTask(
                               [this, s, id, typed, client = asked_]() -> platform::Async<void> {
                                 // The error alert's OK button consumes this flag and resets it in
                                 // one step, so a later error from another action doesn't open the
                                 // rename alert.
                                 if (!(co_await s->rename(id, typed, client))) renameRefused_ = true;
                               },
                               ui::OnLeave::finish);
                         })
                  .disabled(newName_.empty()),
              ui::Button("Cancel", ui::Role::cancel)},
             ui::Text("Orrery shows this name instead of the route id."))
      .confirmationDialog(
          "Delete this drive?", ui::bind(confirmDelete_), true,
          {ui::Button("Delete Drive", ui::Role::destructive,
                      [this, s, id, dismissal] {
                        // The screen closes just when the store reports success and a dismiss
                        // action exists. After a failed deletion it stays open.
                        ui::spawn([s, id, dismissal, client = asked_]() -> platform::Async<void> {
                          if (co_await s->deleteDrive(id, client) && dismissal) dismissal();
                        });
                      }),
           ui::Button("Cancel", ui::Role::cancel)},
          ui::Text("All " + std::to_string(segmentCount()) +
                   " segments of this drive, with their video and logs, will be permanently deleted from the zavod. This cannot be undone."))
      .overlay(ToastView(toastOf(store_)), ui::Align::bottom)
      .alert("Couldn't do that", actionErrorShown(store_),
             {ui::Button("OK", ui::Role::cancel,
                         [this] {
                           // The name the zavod refused is there to mend, as it was typed.
                           if (std::exchange(renameRefused_, false)) renaming_ = true;
                         })},
             ui::Text(store_.actionError().value_or("")));
}

}  // namespace larkspire::car
