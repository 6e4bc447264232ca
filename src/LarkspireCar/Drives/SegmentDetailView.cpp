/*
 * Shows one segment of a drive: its preview video, a summary of its log and the files the device
 * holds. The link names the segment, whose record is looked up in the drive detail the store
 * already has, so parts that need it are left out while that detail is missing. The summary loads
 * when the screen appears, the video only on request. The video object carries its own state,
 * which the video section turns into a player, a failure, progress or a button, and it is stopped
 * when the screen goes.
 */
#include "LarkspireCar/Drives/SegmentDetailView.h"

#include "LarkspireCar/Design/DriveFormat.h"
#include "LarkspireCar/Design/HomeStyle.h"
#include "LarkspireCar/Settings/SettingsStore.h"

#include "platform/Task.h"

#include <algorithm>
#include <map>

namespace larkspire::car {

// The video is held by a shared pointer so that a running fetch and the disappear callback can
// keep it without the view.
SegmentDetailView::SegmentDetailView(DrivesStore& store, DriveSegmentLink link)
    : store_(store),
      link_(std::move(link)),
      video_(std::make_shared<SegmentVideo>(store.connection())) {}

// Null when the drive's detail isn't loaded, came without segments or doesn't list this one. The
// pointer leads into the store's detail and is lost when that is replaced, so look it up anew for
// each use.
const DrivesAPI::Segment* SegmentDetailView::segment() const {
  auto it = store_.details().find(link_.routeId);
  if (it == store_.details().end() || !it->second.segments) return nullptr;
  for (const auto& s : *it->second.segments)
    if (s.segmentName == link_.segmentName) return &s;
  return nullptr;
}

// An average, as the device gives preview bytes for the whole drive: 60,000,000 bytes over 30
// segments gives 2,000,000 for this one. Empty when either figure is missing.
std::string SegmentDetailView::sizeHint() const {
  auto it = store_.details().find(link_.routeId);
  if (it == store_.details().end()) return {};
  const DrivesAPI::Detail& d = it->second;
  if (!d.videoBytes) return {};
  auto bytes = d.videoBytes->find("qcamera");
  if (bytes == d.videoBytes->end()) return {};
  std::int64_t count = 0;
  // The listed segments take precedence over the reported count, even when the list is empty.
  if (d.segments) count = static_cast<std::int64_t>(d.segments->size());
  else if (d.segmentCount) count = *d.segmentCount;
  else return {};
  // Keeps the division below from a zero or negative count.
  if (count <= 0) return {};
  return " (\u2248 " + DriveFormat::bytes(bytes->second / static_cast<double>(count)) + ")";
}

std::string SegmentDetailView::cameraName(const std::string& file) {
  static const std::map<std::string, std::string> names = {
      {"fcamera", "Road"}, {"ecamera", "Wide"}, {"dcamera", "Cabin"}, {"qcamera", "Preview"}};
  auto it = names.find(file);
  // A file without an entry is shown under its own name.
  return it == names.end() ? file : it->second;
}

platform::Async<void> SegmentDetailView::loadSummary() {
  // Removes the failure view of the last try, so the loading line shows again.
  summaryError_ = std::nullopt;
  // Carried out of the handler because `co_await` isn't allowed inside a catch block, and the
  // check below needs it.
  std::optional<std::string> failure;
  try {
    summary_ = co_await store_.loadSummary(link_.segmentName);
    co_return;
  } catch (const platform::CancellationError&) {
    // A cancelled load is no failure to report; the next appearance starts another.
    co_return;
  } catch (const std::exception& e) {
    failure = SettingsStore::describe(e);
  }
  // A request cut short by cancellation may surface as some other error, so the task is asked
  // before the text is shown.
  if (!(co_await platform::isCancelled())) summaryError_ = std::move(failure);
}

void SegmentDetailView::play() {
  // The task gets copies of the pointer and the name, not `this`, so it can outlive the view.
  auto video = video_;
  const std::string name = link_.segmentName;
  ui::spawn([video, name]() -> platform::Async<void> { co_await video->load(name); });
}

ui::View SegmentDetailView::videoSection() {
  const auto& state = video_->state();
  if (auto* ready = std::get_if<SegmentVideo::Ready>(&state)) {
    return ui::VideoPlayer(ready->player)
        .accessibilityLabel("Preview video")
        .aspectRatio(526.0 / 330.0, "fit")
        .clipShape(ui::RoundedRectangle(12))
        .listRowInsets({.top = 8, .leading = 8, .bottom = 8, .trailing = 8});
  }
  // "Try again" fetches the same segment through the same video object.
  if (auto* failed = std::get_if<SegmentVideo::Failed>(&state)) return failureView(failed->message, [this] { play(); });
  if (auto* loading = std::get_if<SegmentVideo::Loading>(&state)) {
    std::string text = "Fetching video from the zavod\u2026";
    // The amount is added once something has arrived; until then the line stands alone.
    if (loading->received > 0) text += " " + DriveFormat::arrived(loading->received, loading->expected);
    return ui::HStack(ui::Align::center, 10, {ui::ProgressView(), ui::Text(text).foregroundStyle(ui::Paint::secondary)});
  }
  // Only a known segment without a preview loses the button. While the record is missing the
  // button is offered anyway, and a failed fetch then shows its message.
  if (auto* s = segment(); s && !s->hasVideo())
    return ui::Text("This segment has no preview video.").foregroundStyle(ui::Paint::secondary);
  return ui::Button(ui::Label("Play preview video" + sizeHint(), "play.circle.fill"), [this] { play(); });
}

ui::View SegmentDetailView::summarySection() {
  // The member wraps an optional, so the arrow reaches the optional and the double star below the
  // summary itself. A summary once loaded wins over any error.
  if (summary_->has_value()) {
    const auto& s = **summary_;
    std::vector<ui::View> rows = {
        ui::LabeledContent("Car data span", DriveFormat::duration(s.observedCarSpanSeconds)),
        ui::LabeledContent("Distance", DriveFormat::distance(s.estimatedDistanceMeters, store_.isMetric())),
        ui::LabeledContent("Steering active", DriveFormat::duration(s.observedLatActiveSeconds)),
        ui::LabeledContent("Speed control active", DriveFormat::duration(s.observedLongActiveSeconds))};
    std::vector<std::string> gaps;
    if (s.gaps)
      for (const auto& [name, value] : *s.gaps)
        if (value > 0) gaps.push_back(name);  // the map keeps its names sorted
    if (!gaps.empty()) {
      std::string line = "Gaps in ";
      // The comma goes before every name but the first: two gaps "a" and "b" read "Gaps in a, b".
      for (std::size_t i = 0; i < gaps.size(); ++i) line += (i ? ", " : "") + gaps[i];
      rows.push_back(ui::Text(line).font(ui::Font::footnote).foregroundStyle(HomeStyle::warning()));
    }
    // An absent flag doesn't equal false, so the note appears only when the device says samples
    // are missing.
    if (s.sampleCoverageComplete == false)
      rows.push_back(ui::Text("Some samples were missing, so these are estimates.")
                         .font(ui::Font::footnote)
                         .foregroundStyle(ui::Paint::secondary));
    return ui::Group(std::move(rows));
  }
  if (summaryError_->has_value())
    return failureView(**summaryError_, taskAction([this]() -> platform::Async<void> { co_await loadSummary(); }));
  return ui::HStack({ui::ProgressView(), ui::Text("Reading the segment's log\u2026").foregroundStyle(ui::Paint::secondary)});
}

ui::View SegmentDetailView::filesSection(const DrivesAPI::Segment& segment) const {
  std::string cameras;
  // The separator depends on the text so far, so an empty result means no camera and becomes
  // "None" below.
  for (const auto& c : segment.cameras()) cameras += (cameras.empty() ? "" : ", ") + cameraName(c);
  std::vector<ui::View> rows = {ui::LabeledContent("Cameras", cameras.empty() ? "None" : cameras)};
  if (segment.logBytes)
    for (const auto& [name, bytes] : *segment.logBytes)
      rows.push_back(ui::LabeledContent(name, DriveFormat::bytes(bytes)).id("log-" + name));
  return ui::Section("On the zavod", std::move(rows));
}

ui::View SegmentDetailView::body() {
  std::vector<ui::View> sections = {ui::Section("Video", {videoSection()}), ui::Section("Summary", {summarySection()})};
  // Without the segment's record the screen has just the video and summary sections.
  if (auto* s = segment()) sections.push_back(filesSection(*s));
  // Copied for the disappear callback, which then stops the video without reaching into the view.
  auto video = video_;
  return ui::List(std::move(sections))
      .navigationTitle("Segment " + std::to_string(link_.number))
      .navigationBarTitleDisplayMode("inline")
      .task([this]() -> platform::Async<void> { co_await loadSummary(); })
      .onDisappear([video] { video->stop(); });
}

}  // namespace larkspire::car
