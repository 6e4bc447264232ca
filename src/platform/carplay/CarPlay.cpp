/*
 * Models the car's screen: templates and windows hold what the app sets, and their view methods
 * build it into ui views. Setters store the new state and call changed(), which a navigation
 * session passes to its map template and a pushed template to the interface controller. Presses in
 * the car go the other way, through select, pressStart or answerAlert to an item's handler or a
 * weakly held delegate. Car creates the controllers and windows on connect, hands them to its two
 * scenes and gives them up on disconnect. Many calls are also recorded as text, in the order they
 * came.
 */
#include "platform/carplay/CarPlay.h"

#include <algorithm>

namespace platform::carplay {

namespace {

// The separator is added once out has text: "A" and "B" give "A | B", while a leading empty item
// leaves no separator behind.
std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& item : list) out += (out.empty() ? "" : " | ") + item;
  return out;
}

// The car writes distances and times with navigation's one rounding, as the phone does.
std::string estimateText(const TravelEstimates& e) {
  return roadDistanceText(e.distanceRemaining) + " \u00b7 " + travelTimeText(e.timeRemaining);
}

ui::View card(std::vector<ui::View> children) {
  return ui::VStack(ui::Align::leading, 6, std::move(children))
      .padding(12)
      .background(ui::Paint::regularMaterial, ui::RoundedRectangle(14));
}

}  // namespace

// Keeps at least the latest kKeptCalls entries without shifting the list on every call. Were
// kKeptCalls 10, the 21st call would find 20 entries, drop the oldest 10 and leave 11.
void recordCall(std::vector<std::string>& calls, std::string call) {
  if (calls.size() >= 2 * kKeptCalls) calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(kKeptCalls));
  calls.push_back(std::move(call));
}

// --- Navigation session ---

void NavigationSession::addManeuvers(std::vector<std::shared_ptr<Maneuver>> maneuvers) {
  recordCall(calls_, "addManeuvers: " + std::to_string(maneuvers.size()));
  // No changed() here: the overlay draws the upcoming maneuvers, not this full list.
  maneuvers_.insert(maneuvers_.end(), maneuvers.begin(), maneuvers.end());
}

// Replaces the maneuvers the overlay shows, the first as the current one and the second as the
// "Then" line. A paused trip resumes here, while a finished or cancelled one keeps its state.
void NavigationSession::setUpcomingManeuvers(std::vector<std::shared_ptr<Maneuver>> maneuvers) {
  std::string call = "setUpcomingManeuvers:";
  // The text is built before the list is moved into upcoming_ below. A maneuver without
  // instructions still leaves its semicolon, so the count can be read from the record.
  for (const auto& m : maneuvers) call += " " + (m->instructionVariants.empty() ? "" : m->instructionVariants[0]) + ";";
  recordCall(calls_, std::move(call));
  upcoming_ = std::move(maneuvers);
  // The old estimate belonged to the former first maneuver; the distance stays blank until a new
  // one arrives.
  upcomingEstimates_.reset();
  // Guidance goes on: a trip paused (for a reroute, say) is active again.
  if (state_ == State::paused) {
    state_ = State::active;
    pauseDescription_.clear();
  }
  changed();
}

void NavigationSession::updateTravelEstimates(TravelEstimates estimates, const std::shared_ptr<Maneuver>& maneuver) {
  recordCall(calls_, "updateTravelEstimates: " + estimateText(estimates));
  // Compared by pointer, so the caller must pass the same object it set as the first upcoming
  // maneuver. An estimate for another maneuver is recorded but neither kept nor shown.
  if (!upcoming_.empty() && upcoming_.front() == maneuver) {
    upcomingEstimates_ = estimates;
    changed();
  }
}

void NavigationSession::setManeuverState(ManeuverState state) {
  recordCall(calls_, "setManeuverState: " + std::to_string(static_cast<int>(state)));
  maneuverState_ = state;
  changed();
}

void NavigationSession::setCurrentRoadNameVariants(std::vector<std::string> names) {
  recordCall(calls_, "setCurrentRoadNameVariants: " + joined(names));
  roadNames_ = std::move(names);
  changed();
}

// While the trip is paused the overlay shows the description in place of the maneuver, until
// setUpcomingManeuvers makes the trip active again.
void NavigationSession::pauseTrip(int reason, std::string description) {
  recordCall(calls_, "pauseTrip: " + std::to_string(reason) + " " + description);
  state_ = State::paused;
  pauseDescription_ = std::move(description);
  changed();
}

// The overlay draws its guidance card for active and paused sessions, so this state takes the card
// away; cancelTrip has the same effect.
void NavigationSession::finishTrip() {
  recordCall(calls_, "finishTrip");
  state_ = State::finished;
  changed();
}

void NavigationSession::cancelTrip() {
  recordCall(calls_, "cancelTrip");
  state_ = State::cancelled;
  changed();
}

// --- List and search templates ---

void ListTemplate::select(const std::shared_ptr<ListItem>& item) {
  record("select: " + item->text);
  // The handler is given a completion that does nothing, since no state here waits for the end of
  // its work.
  if (item->handler) item->handler([] {});
}

namespace {

// The car keeps an item to a line of text and a line of detail, each cut with an ellipsis.
ui::View itemRow(const std::shared_ptr<ListItem>& item, std::function<void()> action) {
  std::vector<ui::View> lines{ui::Text(item->text).lineLimit(1)};
  if (item->detailText)
    lines.push_back(ui::Text(*item->detailText).font(ui::Font::footnote).foregroundStyle(ui::Paint::secondary).lineLimit(1));
  ui::View label = ui::VStack(ui::Align::leading, 2, std::move(lines));
  // The label built so far is wrapped, so the image stands before both lines of text.
  if (item->image) label = ui::HStack({ui::Image(*item->image), label});
  return ui::Button(ui::HStack({label, ui::Spacer()}), std::move(action)).buttonStyle("plain");
}

}  // namespace

ui::View ListTemplate::view() {
  std::vector<ui::View> rows;
  // Counts items, not sections: a list whose sections have headers but no items still gets the
  // subtitle, below those headers.
  bool empty = true;
  for (const auto& section : sections_) {
    std::vector<ui::View> items;
    for (const auto& item : section.items) {
      empty = false;
      // The row shares ownership of its item, which therefore outlives a change of the sections.
      // The template is held by a plain this, so the view must not be used after it.
      items.push_back(itemRow(item, [this, item] { select(item); }));
    }
    rows.push_back(ui::Section(section.header, std::move(items)));
  }
  if (empty && !emptyViewSubtitleVariants.empty()) rows.push_back(ui::Text(emptyViewSubtitleVariants.front()));
  return ui::VStack({ui::Text(title_).font(ui::Font::headline).padding(8), ui::List(std::move(rows))})
      .background(ui::Paint::regularMaterial)
      .accessibilityIdentifier("car-list-template");
}

// Stores the text and asks the delegate for results, which may come at once or later and in any
// order. Each text gets a number, and an answer older than the one on show is dropped. With "B" as
// 1 and "Be" as 2, an answer to 2 sets answered_ to 2, and a late answer to 1 is ignored; if 1
// answers first, it shows until 2 replaces it.
void SearchTemplate::setSearchText(std::string text) {
  text_ = std::move(text);
  record("updatedSearchText: " + text_);
  const auto asked = ++asked_;
  // Called before the delegate is asked, so the new text shows while the old results are still in
  // place.
  changed();
  if (auto d = delegate.lock()) {
    // The answer may come after the template is gone; the weak pointer lets the callback find out
    // without keeping anything alive.
    std::weak_ptr<bool> alive = alive_;
    d->updatedSearchText(*this, text_, [this, asked, alive](std::vector<std::shared_ptr<ListItem>> items) {
      // The alive test must come first, because asked < answered_ already reads a member through
      // this. An equal number passes, so one request may answer more than once, each time
      // replacing the results.
      if (alive.expired() || asked < answered_) return;
      answered_ = asked;
      results_ = std::move(items);
      changed();
    });
  }
}

void SearchTemplate::select(const std::shared_ptr<ListItem>& item) {
  record("selectedResult: " + item->text);
  // lock() gives a shared pointer that keeps the delegate alive for the call; with no delegate the
  // press is just recorded.
  if (auto d = delegate.lock()) d->selectedResult(*this, item, [] {});
}

void SearchTemplate::pressSearchButton() {
  record("searchButtonPressed");
  if (auto d = delegate.lock()) d->searchButtonPressed(*this);
}

void SearchTemplate::setEmptyViewSubtitleVariants(std::vector<std::string> variants) {
  // Setting the same variants again tells no observer, which spares a redraw.
  if (variants == emptySubtitles_) return;
  emptySubtitles_ = std::move(variants);
  changed();
}

// The text field's setter calls setSearchText, so typing in the car takes the same path as a call
// from code, with the record and the delegate included.
ui::View SearchTemplate::view() {
  std::vector<ui::View> rows;
  for (const auto& item : results_) rows.push_back(itemRow(item, [this, item] { select(item); }));
  ui::View results = ui::List(std::move(rows));
  // Without results the subtitle takes the place of the list, and the spacer after it keeps the
  // text at the top. With no subtitle set, the empty list stays.
  if (results_.empty() && !emptySubtitles_.empty())
    results = ui::VStack({ui::Text(emptySubtitles_.front()).foregroundStyle(ui::Paint::secondary).padding(16), ui::Spacer()})
                  .accessibilityIdentifier("car-search-empty");
  return ui::VStack({
             ui::TextField("Search", ui::Binding<std::string>([this] { return text_; },
                                                              [this](std::string t) { setSearchText(std::move(t)); }))
                 .padding(8),
             results,
         })
      .background(ui::Paint::regularMaterial)
      .accessibilityIdentifier("car-search-template");
}

void Window::setRootViewController(std::shared_ptr<ViewController> root) {
  // The same controller again changes nothing, so observers aren't told.
  if (root_ == root) return;
  root_ = std::move(root);
  changed();
}

ui::View Window::view() const { return root_ ? root_->view() : ui::View(); }

void MapTemplate::setMapButtons(std::vector<MapButton> buttons) {
  mapButtons_ = std::move(buttons);
  changed();
}

void MapTemplate::setLeadingNavigationBarButtons(std::vector<MapButton> buttons) {
  leading_ = std::move(buttons);
  changed();
}

void MapTemplate::setTrailingNavigationBarButtons(std::vector<MapButton> buttons) {
  trailing_ = std::move(buttons);
  changed();
}

namespace {
std::vector<ui::View> buttons(const std::vector<MapButton>& list) {
  std::vector<ui::View> out;
  for (const MapButton& b : list) {
    ui::View label = b.symbol.empty() ? ui::Text(b.title) : ui::Label(b.title, b.symbol);
    // Calling an empty std::function throws, so a button without a handler gets one that does
    // nothing.
    ui::View button = ui::Button(label, b.handler ? b.handler : [] {}).buttonStyle("glass");
    // A button with a title is read out by that title; the separate label is used for one that
    // shows a symbol alone.
    if (b.title.empty() && !b.accessibilityLabel.empty()) button = button.accessibilityLabel(b.accessibilityLabel);
    out.push_back(std::move(button));
  }
  return out;
}
}  // namespace

// --- Map template ---

MapTemplate::~MapTemplate() {
  // The timer and the session's observer both capture this. The session is shared with whoever
  // started it and may outlive the template, so the observer has to be taken off here.
  alertTimer_.cancel();
  if (session_) session_->unobserve(sessionToken_);
}

void MapTemplate::showTripPreviews(std::vector<std::shared_ptr<Trip>> trips, TripPreviewTextConfiguration configuration) {
  std::string call = "showTripPreviews:";
  for (const auto& trip : trips)
    for (const auto& choice : trip->routeChoices) call += " [" + joined(choice->summaryVariants) + "]";
  record(std::move(call));
  previews_ = std::move(trips);
  previewText_ = std::move(configuration);
  // The old index belonged to the former trips and could lie past the end of the new choices.
  highlighted_ = 0;
  changed();
}

void MapTemplate::hideTripPreviews() {
  record("hideTripPreviews");
  previews_.clear();
  // The navigation card draws this same estimate, so its line disappears too until the next
  // update.
  tripEstimates_.reset();
  changed();
}

// One estimate is kept whichever trip it is given for; the trip argument is ignored. The overlay
// shows it on the navigation card and on the previews alike.
void MapTemplate::updateTravelEstimates(TravelEstimates estimates, const std::shared_ptr<Trip>&) {
  record("updateTravelEstimates: " + estimateText(estimates));
  tripEstimates_ = estimates;
  changed();
}

std::shared_ptr<NavigationSession> MapTemplate::startNavigationSession(std::shared_ptr<Trip> trip) {
  record("startNavigationSession: " + trip->destination.name);
  // Done while sessionToken_ still belongs to the old session; the line below that assigns a new
  // token would lose the means to unsubscribe. The old session is left in the state it had.
  if (session_) session_->unobserve(sessionToken_);
  session_ = std::make_shared<NavigationSession>(std::move(trip));
  // The session's changes are passed on as the template's own, so whoever observes the map learns
  // of new maneuvers and states.
  sessionToken_ = session_->observe([this] { changed(); });
  changed();
  return session_;
}

// Shows one alert at a time: a new one replaces the old without calling either of its actions.
// With a duration of zero or less no timer is set, and the alert stays until it is answered,
// dismissed or replaced.
void MapTemplate::presentNavigationAlert(NavigationAlert alert, bool) {
  record("presentNavigationAlert: " + joined(alert.titleVariants));
  alert_ = std::move(alert);
  const auto number = ++alertNumber_;
  alertTimer_.cancel();
  if (alert_->duration > 0) {
    alertTimer_ = Clock::current().schedule(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(alert_->duration)),
                                            [this, number] {
                                              // A timer closes just the alert it was set for: if
                                              // alert 2 has replaced alert 1, the timer of 1 finds
                                              // alertNumber_ at 2 and does nothing.
                                              if (alertNumber_ == number) dismissNavigationAlert();
                                            });
  }
  changed();
}

void MapTemplate::dismissNavigationAlert() {
  alertTimer_.cancel();
  alert_.reset();
  changed();
}

void MapTemplate::choosePreviewRoute(std::size_t index) {
  // Choices are those of the first trip; further trips are accepted by showTripPreviews but can't
  // be chosen from here.
  if (previews_.empty() || index >= previews_.front()->routeChoices.size()) return;
  highlighted_ = index;
  changed();
  // The delegate is told after the highlight has moved, so it sees the template in its new state.
  if (auto d = mapDelegate.lock()) d->selectedPreviewFor(*this, previews_.front(), previews_.front()->routeChoices[index]);
}

void MapTemplate::pressStart() {
  if (previews_.empty() || previews_.front()->routeChoices.empty()) return;
  // Trip and choice are held by shared pointers of their own, because the delegate may hide the
  // previews in startedTrip, which empties previews_.
  auto trip = previews_.front();
  // The index is held to the last choice: a highlight of 3 with two choices gives 1. The check
  // above rules out an empty list, for which size() - 1 would wrap around.
  auto choice = trip->routeChoices[std::min(highlighted_, trip->routeChoices.size() - 1)];
  if (auto d = mapDelegate.lock()) d->startedTrip(*this, trip, choice);
}

// The session is cancelled before the delegate hears of it, so didCancelNavigation finds it in its
// final state. session_ itself stays set.
void MapTemplate::cancelNavigationFromCar() {
  if (!session_) return;
  session_->cancelTrip();
  if (auto d = mapDelegate.lock()) d->didCancelNavigation(*this);
}

void MapTemplate::answerAlert(bool primary) {
  if (!alert_) return;
  // Copied because dismissNavigationAlert destroys the alert. The handler runs after the
  // dismissal, so an alert it presents in turn stays up. A missing secondary action becomes a
  // default one.
  auto action = primary ? alert_->primaryAction : alert_->secondaryAction.value_or(AlertAction{});
  dismissNavigationAlert();
  if (action.handler) action.handler();
}

// Builds one column: the navigation bar and guidance card on top, then a spacer, the trip
// previews, the alert and the map buttons. The cards don't exclude each other, so previews can
// show during guidance.
ui::View MapTemplate::overlay() const {
  // The button handlers call methods that change the template, which a const this doesn't allow.
  // They hold it by plain pointer, so the view must not be used after the template.
  auto* self = const_cast<MapTemplate*>(this);
  std::vector<ui::View> top{
      ui::HStack({ui::Group(buttons(leading_)), ui::Spacer(), ui::Group(buttons(trailing_))})
          .hidden(automaticallyHidesNavigationBar && leading_.empty() && trailing_.empty())};
  // An active session without upcoming maneuvers still gets its card, holding the trip estimate
  // when there is one.
  if (session_ && (session_->state() == NavigationSession::State::active ||
                   session_->state() == NavigationSession::State::paused)) {
    std::vector<ui::View> panel;
    if (session_->state() == NavigationSession::State::paused) {
      panel.push_back(ui::Text(session_->pauseDescription()).font(ui::Font::headline).lineLimit(1));
    } else if (!session_->upcomingManeuvers().empty()) {
      const auto& m = *session_->upcomingManeuvers().front();
      std::vector<ui::View> line;
      if (m.symbolImage) line.push_back(ui::Image(m.symbolImage->symbol).font(ui::Font::title).accessibilityIdentifier("car-maneuver-symbol"));
      std::vector<ui::View> texts{
          ui::Text(m.instructionVariants.empty() ? "" : m.instructionVariants.front()).font(ui::Font::headline).lineLimit(2)};
      if (session_->upcomingEstimates()) texts.push_back(ui::Text(roadDistanceText(session_->upcomingEstimates()->distanceRemaining)));
      line.push_back(ui::VStack(ui::Align::leading, 2, std::move(texts)));
      panel.push_back(ui::HStack(std::move(line)));
      // The second maneuver is announced if it has an instruction; a third or later one isn't
      // drawn.
      if (session_->upcomingManeuvers().size() > 1 && !session_->upcomingManeuvers()[1]->instructionVariants.empty())
        panel.push_back(
            ui::Text("Then " + session_->upcomingManeuvers()[1]->instructionVariants.front()).font(ui::Font::footnote).lineLimit(1));
    }
    if (tripEstimates_) panel.push_back(ui::Text(estimateText(*tripEstimates_)).font(ui::Font::footnote));
    top.push_back(card(std::move(panel)).frame(ui::Frame{.maxWidth = 320}).accessibilityIdentifier("car-maneuver"));
  }
  std::vector<ui::View> bottom;
  if (!previews_.empty()) {
    const auto& trip = *previews_.front();
    std::vector<ui::View> rows{ui::Text(trip.destination.name).font(ui::Font::headline).lineLimit(1)};
    for (std::size_t i = 0; i < trip.routeChoices.size(); ++i) {
      const auto& choice = *trip.routeChoices[i];
      std::vector<ui::View> lines{ui::Text(choice.summaryVariants.empty() ? "" : choice.summaryVariants.front()).lineLimit(1)};
      if (!choice.additionalInformationVariants.empty() && !choice.additionalInformationVariants.front().empty())
        lines.push_back(ui::Text(choice.additionalInformationVariants.front()).font(ui::Font::footnote).lineLimit(1));
      // Captures the index rather than the choice, and choosePreviewRoute checks it again, so a
      // press on an outdated view can't reach past the end.
      rows.push_back(ui::Button(ui::VStack(ui::Align::leading, 2, std::move(lines)), [self, i] { self->choosePreviewRoute(i); })
                         .buttonStyle(i == highlighted_ ? "bordered" : "plain"));
    }
    if (tripEstimates_) rows.push_back(ui::Text(estimateText(*tripEstimates_)).font(ui::Font::footnote));
    rows.push_back(ui::Button(previewText_.startButtonTitle, [self] { self->pressStart(); }).buttonStyle("borderedProminent"));
    bottom.push_back(card(std::move(rows)).frame(ui::Frame{.maxWidth = 320}).accessibilityIdentifier("car-trip-previews"));
  }
  if (alert_) {
    std::vector<ui::View> rows{
        ui::Text(alert_->titleVariants.empty() ? "" : alert_->titleVariants.front()).font(ui::Font::headline).lineLimit(3)};
    rows.push_back(ui::Button(alert_->primaryAction.title, [self] { self->answerAlert(true); }).buttonStyle("bordered"));
    if (alert_->secondaryAction) rows.push_back(ui::Button(alert_->secondaryAction->title, [self] { self->answerAlert(false); }));
    bottom.push_back(card(std::move(rows)).accessibilityIdentifier("car-alert"));
  }
  std::vector<ui::View> column{ui::VStack(ui::Align::leading, 8, std::move(top)), ui::Spacer()};
  for (auto& v : bottom) column.push_back(std::move(v));
  column.push_back(ui::HStack({ui::Spacer(), ui::VStack(ui::Align::trailing, 8, buttons(mapButtons_))}));
  return ui::VStack(ui::Align::leading, 8, std::move(column)).padding(12).accessibilityIdentifier("car-map-overlay");
}

// --- Interface controller ---

void InterfaceController::setRootTemplate(std::shared_ptr<Template> root, bool, std::function<void(bool)> completion) {
  // The root is replaced and the pushed templates are taken off before the single changed(), so
  // observers see just the final arrangement.
  root_ = std::move(root);
  while (!pushed_.empty()) popLast();
  changed();
  if (completion) completion(true);
}

// Pushed templates are shared and may outlive the controller, so their observers, which capture
// this, are removed one by one.
InterfaceController::~InterfaceController() {
  while (!pushed_.empty()) popLast();
}

// pushed_ and pushedTokens_ run in parallel, the same index in both, so they grow and shrink
// together. There must be a pushed template: back() on an empty vector is undefined.
void InterfaceController::popLast() {
  pushed_.back()->unobserve(pushedTokens_.back());
  pushed_.pop_back();
  pushedTokens_.pop_back();
}

void InterfaceController::pushTemplate(std::shared_ptr<Template> pushed, bool, std::function<void(bool)> completion) {
  // Observed before the next line moves the pointer away and leaves pushed null.
  pushedTokens_.push_back(pushed->observe([this] { changed(); }));
  pushed_.push_back(std::move(pushed));
  changed();
  if (completion) completion(true);
}

// With nothing pushed the root stays, yet changed() and the completion still run, the latter with
// true.
void InterfaceController::popTemplate(bool, std::function<void(bool)> completion) {
  if (!pushed_.empty()) popLast();
  changed();
  if (completion) completion(true);
}

void InterfaceController::popToRootTemplate(bool, std::function<void(bool)> completion) {
  while (!pushed_.empty()) popLast();
  changed();
  if (completion) completion(true);
}

// Makes new controllers and windows for each connection, so nothing from an earlier one is carried
// over. All four exist before the first scene is told, and observers hear of it last. A second
// call while connected does nothing.
void Car::connect() {
  if (isConnected()) return;
  interfaceController_ = std::make_shared<InterfaceController>();
  window_ = std::make_shared<Window>();
  dashboardController_ = std::make_shared<DashboardController>();
  dashboardWindow_ = std::make_shared<Window>();
  templateScene_.didConnect(interfaceController_, window_);
  dashboardScene_.didConnect(dashboardController_, dashboardWindow_);
  changed();
}

void Car::disconnect() {
  if (!isConnected()) return;
  // Moving the pointers out leaves the members null, so code called from the scenes already finds
  // the car without them. The local copies keep the objects alive until both scenes have been
  // told.
  auto interfaceController = std::move(interfaceController_);
  auto window = std::move(window_);
  auto dashboardController = std::move(dashboardController_);
  auto dashboardWindow = std::move(dashboardWindow_);
  templateScene_.didDisconnect(interfaceController, window);
  dashboardScene_.didDisconnect(dashboardController, dashboardWindow);
  changed();
}

void Car::plug(bool in) {
  if (in) connect();
  else disconnect();
  // Called even when the car was already in the wanted state, since connect and disconnect return
  // early without a sign.
  if (cableKept_) cableKept_(in);
}

// The hooks (accessibility identifiers) are what windowStyle() lays the car out by.
ui::View Car::view() {
  ui::View screen = isConnected() ? carPlayScreen()
                                  : ui::ContentUnavailable("CarPlay is not connected", "car",
                                                           "Plug the phone in to show the car's screen.");
  ui::View cable = isConnected()
                       ? ui::Button(ui::Label("Disconnect CarPlay", "link"), [this] { plug(false); }).buttonStyle("glass")
                       : ui::Button(ui::Label("Connect CarPlay", "link"), [this] { plug(true); })
                             .buttonStyle("borderedProminent");
  return ui::ZStack({
                      screen.frame(screenWidth, screenHeight).accessibilityIdentifier("car-screen"),
                      cable.accessibilityIdentifier("car-cable"),
                  })
      .navigationTitle("CarPlay");
}

// Needs a connected car, because the controller and both windows are used without a null check;
// view() calls it in that case alone.
ui::View Car::carPlayScreen() {
  ui::View overlay;
  // A root that isn't a map template fails the cast and leaves the overlay empty.
  if (auto map = std::dynamic_pointer_cast<MapTemplate>(interfaceController_->rootTemplate())) overlay = map->overlay();
  // A pushed template (a list, a search) covers the map, its back button's band included.
  if (!interfaceController_->pushed().empty()) {
    auto top = interfaceController_->topTemplate();
    // Replaces the map's overlay instead of lying on top of it. The Back button shares ownership
    // of the controller, so a press on a view kept past a disconnect still reaches a living
    // object.
    overlay = ui::VStack(ui::Align::leading, 0,
                         {ui::Button(ui::Label("Back", "chevron.left"),
                                     [controller = interfaceController_] { controller->popTemplate(true); })
                              .buttonStyle("glass")
                              .padding(8),
                          top->view()})
                  .background(ui::Paint::regularMaterial)
                  .accessibilityIdentifier("car-pushed-template");
  }
  // Both windows stay on the screen; the one in front covers the other.
  ui::View app = ui::ZStack({window_->view(), overlay}).accessibilityIdentifier("car-template");
  ui::View dashboard =
      ui::VStack({dashboardWindow_->view().accessibilityIdentifier("car-dashboard")}).accessibilityIdentifier("car-dashboard-screen");
  // The z-indexes swap with showsDashboard_: false gives the app 1 and the dashboard 0, true the
  // reverse. Neither view is removed, so both stay part of the tree.
  return ui::HStack(ui::Align::center, 0,
                    {
                        statusBar(),
                        ui::ZStack({app.zIndex(showsDashboard_ ? 0 : 1), dashboard.zIndex(showsDashboard_ ? 1 : 0)})
                            .accessibilityIdentifier("car-content"),
                    });
}

ui::View Car::statusBar() {
  // The key of the window in front says so to a screen reader too.
  auto key = [](std::string title, std::string symbol, bool on, std::function<void()> action) {
    // The label shows its icon alone, so the title is given again as the accessibility label.
    ui::View button = ui::Button(ui::Label(title, std::move(symbol)).labelStyle("iconOnly"), std::move(action))
                          .buttonStyle(on ? "bordered" : "plain")
                          .accessibilityLabel(title);
    return on ? button.accessibilityAddTraits("selected") : button;
  };
  return ui::VStack(ui::Align::center, 14,
                    {
                        key("App", "map", !showsDashboard_, [this] { showDashboard(false); }),
                        key("Dashboard", "gauge", showsDashboard_, [this] { showDashboard(true); }),
                        ui::Spacer(),
                    })
      .accessibilityIdentifier("car-status-bar");
}

}  // namespace platform::carplay
