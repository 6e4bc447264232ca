#include "TorvaneUI/LogsScreen.h"

#include "TorvaneUI/Cards.h"
#include "TorvaneUI/LogTone.h"
#include "TorvaneUI/StatusContent.h"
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
      wake_ = platform::Task::spawn([this, wait]() -> platform::Async<void> {
        co_await platform::sleep(wait);
        due_.changed();
      });
    }
    return;
  }
  shown_ = logs_.lines();
  shownRevision_ = logs_.revision();
  takenAt_ = now;
  std::vector<View> rows;
  rows.reserve(shown_.size() + 1);
  Frame full;
  full.maxWidth = infinity;
  full.alignment = Align::leading;
  // A row is known by its position: equal lines are two rows.
  for (std::size_t i = 0; i < shown_.size(); ++i)
    rows.push_back(Text(shown_[i])
                       .font(Font::caption.designed(Design::monospaced))
                       .foregroundStyle(LogTone::color(shown_[i]))
                       .textSelection()
                       .frame(full)
                       .id(std::to_string(i)));
  Frame marker;
  marker.height = 1;
  rows.push_back(Rectangle().fill(Color::clear).frame(marker).accessibilityIdentifier(bottomAnchor).id(bottomAnchor));
  rows_ = VStack(Align::leading, 2, std::move(rows))
              .frame(full)
              .padding(Edge::horizontal, StatusContent::margin)
              .padding(Edge::vertical, 8);
}

void LogsScreen::scrolled(const ScrollGeometry& geometry) {
  const bool end = atEnd(geometry);
  if (atEnd_ == end) return;
  atEnd_ = end;
  follow_ = end;
}

View LogsScreen::body() {
  refresh();
  const bool empty = shown_.empty();
  auto& logs = logs_;
  View list = ScrollViewReader([this, empty](const ScrollProxy& proxy) {
    View scroll = ScrollView({rows_})
                      .onScrollGeometryChange([this](const ScrollGeometry& geometry) { scrolled(geometry); })
                      .onAppear([proxy] { proxy.scrollTo(bottomAnchor, "bottom"); })
                      .onChange<std::int64_t>(shownRevision_, [this, proxy] {
                        if (follow_) proxy.scrollTo(bottomAnchor, "bottom");
                      });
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
                            ShareLink(sharedText(shown_), "Torvane Logs", Label("Share", "square.and.arrow.up")).disabled(empty)),
                ToolbarItem("topBarTrailing", Button(Label("Clear", "trash"), [&logs] { logs.clear(); }).disabled(empty))});
}

}  // namespace torvane::ui
