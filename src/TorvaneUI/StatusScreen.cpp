/*
 * Draws the Status tab from a snapshot taken on each call of body, and turns the page's buttons
 * into calls on the model store or the host's callbacks. Nothing is cached between draws: retry
 * asks for a snapshot of its own. Each part of the source may be absent, and the matching action
 * then does nothing.
 */
#include "TorvaneUI/StatusScreen.h"

namespace torvane::ui {

using namespace platform::ui;

namespace {
// The value the Logs link pushes.
struct LogsPage {
  bool operator==(const LogsPage&) const = default;
};

// Calling an empty std::function throws, so callbacks the host may have left out go through here.
void call(const std::function<void()>& action) {
  if (action) action();
}
}  // namespace

// Height is tested first: a window that is both vertically compact and horizontally regular gets
// the sideways layout, not two columns.
StatusContent::Arrangement StatusScreen::arrangement(SizeClass vertical, SizeClass horizontal) {
  if (vertical == SizeClass::compact) return StatusContent::Arrangement::sideways;
  if (horizontal == SizeClass::regular) return StatusContent::Arrangement::columns;
  return StatusContent::Arrangement::column;
}

// Only changes into or out of connected count: waiting to disconnected, for example, gives none.
std::optional<std::string> StatusScreen::linkFeedback(LinkState old, LinkState now) {
  if (now == old) return std::nullopt;
  if (now == LinkState::connected) return "success";
  if (old == LinkState::connected) return "warning";
  return std::nullopt;
}

void StatusScreen::useDefault() {
  if (!source_.models) return;
  // Returns together with the call, so the rows are not walked any further once use has run.
  for (const ModelRow& row : source_.models->rows())
    if (row.isDefault) return source_.models->use(row, true);
}

void StatusScreen::retry() {
  // Reads the state at the time of the tap, since it may have changed after the page was drawn. A
  // failed server comes first, because no model can run without it. If the engine names no hash,
  // or no row has that hash, the Models tab opens instead.
  StatusState now = source_.status ? source_.status() : StatusState();
  if (now.runState.isFailed()) return call(source_.restart);
  if (now.engine.sha256 && source_.models)
    for (const ModelRow& row : source_.models->rows())
      if (row.sha256 == now.engine.sha256) return source_.models->use(row, true);
  call(source_.openModels);
}

// The closures hold `this`, so the screen must outlive the page that carries them.
StatusActions StatusScreen::actions() {
  return StatusActions{
      .useDefault = [this] { useDefault(); },
      .openModels = [this] { call(source_.openModels); },
      .retry = [this] { retry(); },
      .openSettings = [this] { call(source_.openSettings); },
      .refreshCatalog =
          [this] {
            if (source_.models) source_.models->refreshCatalog();
          },
  };
}

View StatusScreen::body() {
  StatusState status = source_.status ? source_.status() : StatusState();
  auto layout = arrangement(environment().verticalSizeClass, environment().horizontalSizeClass);
  bool sideways = layout == StatusContent::Arrangement::sideways;
  // The link and the subtitle are read before the snapshot is moved into the content below;
  // afterwards it must not be relied on.
  LinkState link = status.link.state;
  std::string subtitle = status.subtitle();

  View page = View(StatusContent{std::move(status), layout, actions()})
                  .navigationTitle("Torvane")
                  .navigationSubtitle(std::move(subtitle))
                  .navigationBarTitleDisplayMode(sideways ? "inline" : "large");
  if (source_.logs) {
    // Copied into the closure, so the destination does not reach back through `this`. The toolbar
    // link and its destination are added together, as the link pushes a LogsPage that only this
    // destination handles.
    auto logs = source_.logs;
    page = page.toolbar({ToolbarItem("topBarTrailing", NavigationLink(LogsPage{}, Label("Logs", "doc.text")))})
               .navigationDestination<LogsPage>([logs](const LogsPage&) { return logs(); });
  }
  return NavigationStack(page)
      .tabBarVisibility(sideways && !source_.isPad ? "hidden" : "automatic")
      .sensoryFeedback<LinkState>(link, &linkFeedback);
}

}  // namespace torvane::ui
