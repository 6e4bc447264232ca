#include "TorvaneUI/LogsScreen.h"

#include "TorvaneUI/Cards.h"
#include "TorvaneUI/LogTone.h"
#include "TorvaneUI/StatusContent.h"
#include "platform/ui/LazyStack.h"
#include "platform/ui/Style.h"

namespace torvane::ui {

using namespace platform::ui;

LogsScreen::LogsScreen(LogBuffer& logs) : logs_(logs) {}

LogsScreen::~LogsScreen() { wake_.cancel(); }

bool LogsScreen::atEnd(const ScrollGeometry& geometry) {
  return geometry.contentOffset + geometry.visibleHeight >= geometry.contentHeight - followSlack;
}

std::string LogsScreen::sharedText(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  return text;
}

void LogsScreen::refresh() {
  if (logs_.revision() == shownRevision_) return;
  const auto now = platform::Clock::current().monotonic();
  const auto since = now - takenAt_;
  // A first take and a clear show at once; further lines wait for the interval.
  if (shownRevision_ >= 0 && !logs_.lines().empty() && since < refreshInterval) {
    if (!wake_ || wake_.isFinished()) {
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(refreshInterval - since);
      wake_ = spawnTask([this, wait]() -> platform::Async<void> {
        co_await platform::sleep(wait);
        due_.changed();
      });
    }
    return;
  }
  shown_ = std::make_shared<const std::vector<std::string>>(logs_.lines());
  shownFirst_ = logs_.firstSequence();
  sharedText_ = sharedText(*shown_);
  shownRevision_ = logs_.revision();
  takenAt_ = now;
}

void LogsScreen::scrolled(const ScrollGeometry& geometry) {
  const bool end = atEnd(geometry);
  if (atEnd_ == end) return;
  atEnd_ = end;
  // Back near the end: the last rows are built in place of the space that stood for them, so
  // the list moves to the very end again.
  if (end && !follow_) proxy_.scrollTo(bottomAnchor, "bottom");
  follow_ = end;
}

View LogsScreen::body() {
  refresh();
  const bool empty = shown_->empty();
  auto& logs = logs_;
  View list = ScrollViewReader([this, empty](const ScrollProxy& proxy) {
    proxy_ = proxy;
    // A new take while following moves the list to its end in the same render.
    if (followedRevision_ && *followedRevision_ != shownRevision_ && follow_) proxy.scrollTo(bottomAnchor, "bottom");
    followedRevision_ = shownRevision_;
    LazyRows rows;
    rows.count = shown_->size();
    // A row is known by its line's sequence number: equal lines are two rows, and a row keeps
    // its id when older lines go.
    rows.id = [first = shownFirst_](std::size_t i) { return std::to_string(first + static_cast<std::int64_t>(i)); };
    rows.row = [lines = shown_](std::size_t i) {
      Frame full;
      full.maxWidth = infinity;
      full.alignment = Align::leading;
      const std::string& line = (*lines)[i];
      return Text(line)
          .font(Font::caption.designed(Design::monospaced))
          .foregroundStyle(LogTone::color(line))
          .textSelection()
          .frame(full);
    };
    rows.estimatedHeight = rowHeight;
    rows.followsEnd = follow_;
    Frame full;
    full.maxWidth = infinity;
    full.alignment = Align::leading;
    Frame marker;
    marker.height = 1;
    View content = VStack(Align::leading, 2,
                          {LazyVStack(Align::leading, 2, std::move(rows)),
                           Rectangle().fill(Color::clear).frame(marker).accessibilityIdentifier(bottomAnchor).id(bottomAnchor)})
                       .frame(full)
                       .padding(Edge::horizontal, StatusContent::margin)
                       .padding(Edge::vertical, 8);
    View scroll = ScrollView({content})
                      .onScrollGeometryChange([this](const ScrollGeometry& geometry) { scrolled(geometry); })
                      .onAppear([proxy] { proxy.scrollTo(bottomAnchor, "bottom"); });
    // Over the empty list, centred.
    if (empty) return ZStack({scroll, ContentUnavailable("No Logs", "doc.text")});
    return scroll;
  });
  // The title and the toolbar go on a stack around the reader, whose own node takes no modifiers.
  return ZStack({list})
      .background(Paint(groupedBackground()))
      .navigationTitle("Logs")
      .navigationBarTitleDisplayMode("inline")
      .toolbar({ToolbarItem("topBarTrailing",
                            ShareLink(sharedText_, "Torvane Logs", Label("Share", "square.and.arrow.up")).disabled(empty)),
                ToolbarItem("topBarTrailing", Button(Label("Clear", "trash"), [&logs] { logs.clear(); }).disabled(empty))});
}

}  // namespace torvane::ui
