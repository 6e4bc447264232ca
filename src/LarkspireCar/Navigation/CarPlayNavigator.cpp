/*
 * Mirrors a navigation controller onto CarPlay templates and passes the driver's choices back to
 * it. Core does the work as delegate of the map and search templates and as observer of the
 * controller, while the outer class owns it and converts route steps to maneuvers. Taps become
 * calls such as preview, start and end, and the controller's events return through handle, which
 * opens, reloads, refreshes or closes the CarPlay session. A session has to exist before maneuvers
 * are loaded, and refresh does nothing until they are. Button, list and observer callbacks hold
 * Core weakly, whereas running tasks keep it alive until they finish.
 */
#include "LarkspireCar/Navigation/CarPlayNavigator.h"

#include "LarkspireCar/Navigation/RouteFormat.h"
#include "platform/Task.h"

#include <algorithm>
#include <cctype>

namespace larkspire::car {

namespace cp = platform::carplay;

namespace {

constexpr std::string_view dot = " \u00b7 ";
constexpr int reroutingPauseReason = 4;

cp::TravelEstimates estimates(double metres, double seconds) {
  return {RouteFormat::measurement(metres), seconds};
}

}  // namespace

// Has to be owned by a shared_ptr, since delegates, callbacks and tasks take references from it.
// Those cannot be obtained inside the constructor, which is why start() is a separate step after
// construction.
struct CarPlayNavigator::Core final : cp::MapTemplateDelegate,
                                      cp::SearchTemplateDelegate,
                                      std::enable_shared_from_this<Core> {
  Core(NavigationController& nav, std::weak_ptr<cp::InterfaceController> interfaceController,
       std::shared_ptr<cp::MapTemplate> map)
      : nav(nav), interfaceController(std::move(interfaceController)), map(std::move(map)) {}

  // Held by reference, so the controller must outlive Core, including the tasks that still hold
  // Core after a disconnect.
  NavigationController& nav;
  // Does not keep the interface controller alive; each push or pop locks it first and is skipped
  // when it is gone.
  std::weak_ptr<cp::InterfaceController> interfaceController;
  std::shared_ptr<cp::MapTemplate> map;
  // Set while CarPlay is guiding. openSession, load, refresh and closeSession use it as the test
  // for an open session.
  std::shared_ptr<cp::NavigationSession> session;
  std::shared_ptr<cp::Trip> trip;
  // Compared by pointer with the trip in delegate callbacks, which tells the current preview from
  // an older one.
  std::shared_ptr<cp::Trip> previewTrip;
  std::optional<NavPlace> previewPlace;  // the place previewTrip goes to
  // Runs parallel to the route's steps: maneuvers[i] belongs to plan.steps[i], so a step index
  // from the guidance can be used here directly. load replaces the whole list.
  std::vector<std::shared_ptr<cp::Maneuver>> maneuvers;
  // Indices into maneuvers that were last sent as upcoming. Clearing it makes the next refresh
  // send them again, provided no reroute is under way.
  std::vector<std::int64_t> shownSteps;
  // Results of the latest search that was still current when it finished; superseded requests are
  // answered with them.
  std::vector<std::shared_ptr<cp::ListItem>> lastSearchItems;
  // Goes up with each change of the search text, so a task can tell whether a newer one has
  // replaced it.
  std::int64_t searchGeneration = 0;
  // Lets disconnect run twice, once by an explicit call and once from the destructor, with the
  // second call doing nothing.
  bool connected = true;

  void start() {
    map->mapDelegate = weak_from_this();
    std::weak_ptr<Core> weak = weak_from_this();
    // The observer is registered under this pointer, which disconnect uses to remove it. The weak
    // reference makes an event that arrives after Core is gone do nothing.
    nav.addObserver(this, [weak](const NavigationController::Event& event) {
      if (auto self = weak.lock()) self->handle(event);
    });
    if (nav.phase() == NavigationController::Phase::guiding) {
      openSession();
    } else {
      applyIdleButtons();
    }
  }

  void disconnect() {
    if (!connected) return;
    connected = false;
    nav.removeObserver(this);
    // With the session gone, a refresh that still arrives returns at its first check.
    session.reset();
    trip.reset();
    previewTrip.reset();
    previewPlace.reset();
    maneuvers.clear();
    shownSteps.clear();
  }

  // --- Session events ---

  void handle(const NavigationController::Event& event) {
    using Kind = NavigationController::Event::Kind;
    switch (event.kind) {
      case Kind::started: openSession(); break;
      case Kind::rerouting:
        // The session stays open during a reroute; refresh holds back new upcoming maneuvers until
        // the controller is no longer rerouting.
        if (session) session->pauseTrip(reroutingPauseReason, "Rerouting\u2026");
        break;
      case Kind::routeReplaced:
        // load has to come first: it rebuilds the maneuvers and forgets the shown indices, and the
        // refresh then picks the upcoming ones from the new list.
        if (session && nav.route()) load(*nav.route());
        refresh();
        break;
      case Kind::rerouteFailed:
        // The route and its indices are unchanged after a failed reroute, so without this the
        // refresh would see no difference and would not send the maneuvers again after the pause.
        shownSteps.clear();
        refresh();
        break;
      case Kind::guidance: refresh(); break;
      case Kind::ended: closeSession(event.arrived); break;
    }
  }

  // The preview on screen is still the session's: previewing that same place.
  bool previewIsCurrent() const {
    // The phase alone would also accept a preview of a different place. Checking that previewPlace
    // is set keeps two empty optionals from counting as a match.
    return previewTrip && previewPlace && nav.phase() == NavigationController::Phase::preview &&
           nav.destination() == previewPlace;
  }

  void dropPreview() {
    if (previewTrip) map->hideTripPreviews();
    previewTrip.reset();
    previewPlace.reset();
  }

  void openSession() {
    // A second started event must not open a second session, and both the route and the
    // destination are dereferenced below.
    if (session || !nav.route() || !nav.destination()) return;
    std::shared_ptr<cp::Trip> chosen;
    // The preview's trip is reused only when it goes to the place now guided.
    if (previewTrip && previewPlace && previewPlace == nav.destination()) {
      map->hideTripPreviews();
      chosen = previewTrip;
    } else {
      dropPreview();
      // A drive that did not come from this preview has no route choices to offer, so its trip
      // gets a single one, named after the route.
      auto choice = std::make_shared<cp::RouteChoice>();
      choice->summaryVariants = {nav.route()->name};
      chosen = makeTrip(*nav.destination(), {choice});
    }
    // The local chosen keeps the trip alive. With the preview fields empty, closeSession later
    // finds no preview to hide.
    previewTrip.reset();
    previewPlace.reset();
    trip = chosen;
    session = map->startNavigationSession(trip);
    load(*nav.route());
    applyGuidingButtons();
    refresh();
  }

  void closeSession(bool arrived) {
    dropPreview();
    // After a cancel from the car the session is already empty, so neither call is sent, but the
    // remaining state and the buttons are still reset.
    if (session) {
      if (arrived) {
        session->finishTrip();
      } else {
        session->cancelTrip();
      }
    }
    session.reset();
    trip.reset();
    maneuvers.clear();
    shownSteps.clear();
    applyIdleButtons();
  }

  // --- Buttons ---

  void applyIdleButtons() {
    std::weak_ptr<Core> weak = weak_from_this();
    map->setLeadingNavigationBarButtons({{.symbol = "magnifyingglass",
                                          .handler =
                                              [weak] {
                                                if (auto self = weak.lock()) self->showDestinations();
                                              },
                                          .accessibilityLabel = "Search"}});
    map->setTrailingNavigationBarButtons({});
  }

  void applyPreviewButtons() {
    std::weak_ptr<Core> weak = weak_from_this();
    map->setLeadingNavigationBarButtons({{.title = "Cancel", .handler = [weak] {
                                            auto self = weak.lock();
                                            if (!self) return;
                                            self->dropPreview();
                                            self->nav.cancelPreview();
                                            self->applyIdleButtons();
                                          }}});
    map->setTrailingNavigationBarButtons({});
  }

  void applyGuidingButtons() {
    std::weak_ptr<Core> weak = weak_from_this();
    map->setLeadingNavigationBarButtons({});
    // The button only tells the controller to end; the CarPlay session and the buttons change when
    // the ended event reaches handle.
    map->setTrailingNavigationBarButtons({{.title = "End", .handler = [weak] {
                                             if (auto self = weak.lock()) self->nav.end();
                                           }}});
  }

  // --- Destinations and search ---

  void showDestinations() {
    std::weak_ptr<Core> weak = weak_from_this();
    std::vector<std::shared_ptr<cp::ListItem>> recent;
    for (const auto& place : nav.recents()) {
      auto item = std::make_shared<cp::ListItem>();
      item->text = place.name;
      if (!place.subtitle.empty()) item->detailText = place.subtitle;
      // The place is captured by value, so the handler does not depend on the list of recents
      // staying unchanged. choose only starts a task, so completion runs without waiting for the
      // route, and it also runs when Core is gone.
      item->handler = [weak, place](std::function<void()> completion) {
        if (auto self = weak.lock()) self->choose(place);
        completion();
      };
      recent.push_back(std::move(item));
    }
    auto search = std::make_shared<cp::ListItem>();
    search->text = "Search";
    search->image = "magnifyingglass";
    search->handler = [weak](std::function<void()> completion) {
      if (auto self = weak.lock()) self->showSearch();
      completion();
    };
    std::vector<cp::ListSection> sections{{.items = {search}}};
    // Search stays the first section, and an empty history leaves out the "Recent" header
    // altogether.
    if (!recent.empty()) sections.push_back({.items = std::move(recent), .header = "Recent"});
    auto list = std::make_shared<cp::ListTemplate>("Where to?", std::move(sections));
    list->emptyViewSubtitleVariants = {"Search for a place, or start a drive from the phone."};
    if (auto controller = interfaceController.lock()) controller->pushTemplate(list, true);
  }

  void showSearch() {
    auto search = std::make_shared<cp::SearchTemplate>();
    // The typed text and the chosen result come back through updatedSearchText and selectedResult.
    search->delegate = weak_from_this();
    if (auto controller = interfaceController.lock()) controller->pushTemplate(search, true);
  }

  void updatedSearchText(cp::SearchTemplate& search, const std::string& text,
                         std::function<void(std::vector<std::shared_ptr<cp::ListItem>>)> completion) override {
    // Typing twice within the pause gives, say, generations 1 and 2. The first task wakes, finds 2
    // and answers without searching; only the second one runs a search.
    const auto generation = ++searchGeneration;
    // The task holds Core strongly, so it can finish after a disconnect, but the template weakly,
    // so a closed search screen is not kept alive.
    platform::Task::spawn([self = shared_from_this(), generation, text, search = search.weak_from_this(),
                           completion = std::move(completion)]() -> platform::Async<void> {
      // A cancelled sleep is swallowed on purpose: the task goes on to the generation check and
      // still answers its completion.
      try {
        co_await platform::sleep(searchPause);
      } catch (const platform::CancellationError&) {
      }
      if (self->searchGeneration != generation) {
        // A superseded request must be answered too; giving it the last results avoids a list that
        // empties between keystrokes.
        completion(self->lastSearchItems);
        co_return;
      }
      auto outcome = co_await self->nav.searchPlaces(text);
      std::vector<std::shared_ptr<cp::ListItem>> items;
      for (const auto& place : outcome.places) {
        auto item = std::make_shared<cp::ListItem>();
        item->text = place.name;
        if (!place.subtitle.empty()) item->detailText = place.subtitle;
        // selectedResult gets only the item back, so the place travels with it.
        item->userInfo = place;
        items.push_back(std::move(item));
      }
      // Checked again because the text may have changed while the search ran. A late outcome still
      // goes to its own completion, but it neither replaces the stored results nor changes the
      // empty-list message.
      if (self->searchGeneration == generation) {
        self->lastSearchItems = items;
        // Why nothing was found, when the search could not run or failed, in place of results.
        if (auto shown = search.lock())
          shown->setEmptyViewSubtitleVariants(outcome.problem ? std::vector<std::string>{*outcome.problem}
                                                              : std::vector<std::string>{});
      }
      completion(std::move(items));
    });
  }

  void selectedResult(cp::SearchTemplate&, const std::shared_ptr<cp::ListItem>& item,
                      std::function<void()> completion) override {
    // An item that carries no place is ignored, yet completion is called all the same.
    if (const auto* place = std::any_cast<NavPlace>(&item->userInfo)) choose(*place);
    completion();
  }

  // Shared by the recent places and the search results. It pops to the root first, because
  // previews and alerts are presented on the map template.
  void choose(const NavPlace& place) {
    if (auto controller = interfaceController.lock()) controller->popToRootTemplate(true);
    platform::Task::spawn([self = shared_from_this(), place]() -> platform::Async<void> {
      // Finishes on the map template it holds, also after a disconnect.
      const bool shown = co_await self->nav.preview(place);
      if (shown) {
        self->showPreview();
      } else {
        self->alert(self->nav.lastError().value_or("No route found."));
      }
    });
  }

  void alert(const std::string& message) {
    cp::NavigationAlert alert;
    alert.titleVariants = {message};
    alert.primaryAction = {.title = "OK", .style = cp::AlertAction::Style::cancel, .handler = [] {}};
    alert.duration = 8;
    map->presentNavigationAlert(std::move(alert), true);
  }

  // --- Previews ---

  void showPreview() {
    // The preview may have been cancelled or replaced while the task was waiting for it, so the
    // state is checked again. At least one plan is needed, since the estimates below start with
    // plan 0.
    if (nav.phase() != NavigationController::Phase::preview || !nav.destination() || nav.plans().empty()) return;
    std::vector<std::shared_ptr<cp::RouteChoice>> choices;
    for (std::size_t i = 0; i < nav.plans().size(); ++i) {
      const auto& plan = nav.plans()[i];
      const auto head = RouteFormat::duration(plan.expectedTravelTime) + std::string(dot) +
                        RouteFormat::distance(plan.distance);
      std::string tags;
      if (plan.hasTolls) tags = "Tolls";
      if (plan.hasHighways) tags += (tags.empty() ? "" : std::string(dot)) + "Highways";
      auto choice = std::make_shared<cp::RouteChoice>();
      // The fuller text comes first and the bare name second, as a shorter form for when space is
      // tight.
      choice->summaryVariants = {plan.name + std::string(dot) + head, plan.name};
      choice->additionalInformationVariants = {tags};
      choice->selectionSummaryVariants = {head};
      // The position in nav.plans(), stored as an int because the delegate callbacks read it with
      // any_cast<int>, which would not match a std::size_t.
      choice->userInfo = static_cast<int>(i);
      choices.push_back(std::move(choice));
    }
    previewTrip = makeTrip(*nav.destination(), std::move(choices));
    previewPlace = nav.destination();
    map->showTripPreviews({previewTrip}, {.startButtonTitle = "Go",
                                          .additionalRoutesButtonTitle = "Routes",
                                          .overviewButtonTitle = "Overview"});
    // Plan 0 belongs to the first choice; selectedPreviewFor updates the estimates when another
    // one is picked.
    updatePreviewEstimates(0, previewTrip);
    applyPreviewButtons();
  }

  std::shared_ptr<cp::Trip> makeTrip(const NavPlace& place, std::vector<std::shared_ptr<cp::RouteChoice>> choices) {
    auto made = std::make_shared<cp::Trip>();
    // Without a known location the trip starts from CarPlay's own current-location item.
    made->origin = nav.location() ? cp::MapItem{.coordinate = nav.location()->coordinate}
                                  : cp::MapItem::currentLocation();
    made->destination = cp::MapItem{.coordinate = place.coordinate(), .name = place.name};
    made->routeChoices = std::move(choices);
    return made;
  }

  void updatePreviewEstimates(int index, const std::shared_ptr<cp::Trip>& forTrip) {
    // The index was stored when the preview was built, so it is checked against the plans held
    // now.
    if (index < 0 || static_cast<std::size_t>(index) >= nav.plans().size()) return;
    const auto& plan = nav.plans()[static_cast<std::size_t>(index)];
    map->updateTravelEstimates(estimates(plan.distance, plan.expectedTravelTime), forTrip);
  }

  // The previews on screen belong to an older preview: take them away.
  void dropStalePreview() {
    dropPreview();
    applyIdleButtons();
  }

  void selectedPreviewFor(cp::MapTemplate&, const std::shared_ptr<cp::Trip>& forTrip,
                          const std::shared_ptr<cp::RouteChoice>& choice) override {
    const auto* index = std::any_cast<int>(&choice->userInfo);
    if (!index) return;
    // A callback for an older trip, or one that comes after the controller moved on, must not
    // select a plan in the present route; the outdated preview is removed instead.
    if (!previewIsCurrent() || forTrip != previewTrip) {
      dropStalePreview();
      return;
    }
    nav.setSelectedPlan(*index);
    updatePreviewEstimates(*index, forTrip);
  }

  void startedTrip(cp::MapTemplate& on, const std::shared_ptr<cp::Trip>& startedTrip,
                   const std::shared_ptr<cp::RouteChoice>& choice) override {
    if (!previewIsCurrent() || startedTrip != previewTrip) {
      dropStalePreview();
      return;
    }
    on.hideTripPreviews();
    const auto* index = std::any_cast<int>(&choice->userInfo);
    // A choice without an index passes nullopt, which leaves the selection of the plan to the
    // controller.
    nav.start(index ? std::optional<int>(*index) : std::nullopt);
    // A start that succeeds clears the preview fields in openSession through the started event.
    // Otherwise they are cleared here; the previews themselves are already hidden, so dropPreview
    // is not needed.
    if (nav.phase() != NavigationController::Phase::guiding) {
      previewTrip.reset();
      previewPlace.reset();
      applyIdleButtons();
    }
  }

  void didCancelNavigation(cp::MapTemplate&) override {
    session.reset();  // the car ended it already: nothing is sent back
    nav.end();
  }

  bool shouldProvideNavigationMetadata(cp::MapTemplate&) override { return true; }
  bool shouldShowNotificationFor(cp::MapTemplate&, const std::shared_ptr<cp::Maneuver>&) override { return true; }

  // --- Maneuvers and estimates ---

  void load(const RoutePlan& plan) {
    const auto arrivalName = nav.destination() ? std::optional<std::string>(nav.destination()->name) : std::nullopt;
    maneuvers.clear();
    for (std::size_t i = 0; i < plan.steps.size(); ++i)
      maneuvers.push_back(CarPlayNavigator::maneuver(plan.steps[i], i > 0 ? &plan.steps[i - 1] : nullptr, arrivalName));
    // The old indices refer to the previous list. If they stayed, a new route with the same wanted
    // indices would look unchanged and its maneuvers would not be sent.
    shownSteps.clear();
    if (session) session->addManeuvers(maneuvers);
  }

  void refresh() {
    if (!session || !trip || !nav.guidance() || maneuvers.empty()) return;
    const Guidance& g = *nav.guidance();
    const auto count = static_cast<std::int64_t>(maneuvers.size());
    // The maneuver ahead is the one that begins the next step. With 5 maneuvers and stepIndex 1,
    // next is 2, and an upcoming step of 250 metres makes wanted {2, 3}. With stepIndex 4, next is
    // 5 and out of range, so wanted is {4}, the last maneuver.
    const std::int64_t next = g.stepIndex + 1;
    const bool nextValid = next >= 0 && next < count;
    std::vector<std::int64_t> wanted;
    if (nextValid) {
      wanted.push_back(next);
      if (next + 1 < count && g.upcoming && g.upcoming->distance < thenThreshold) wanted.push_back(next + 1);
    } else {
      wanted.push_back(count - 1);
    }
    // Guidance events call this often, so maneuvers are sent only when the set changes. During a
    // reroute shownSteps is left as it was, so a change that was held back is noticed by a later
    // refresh.
    if (wanted != shownSteps && !nav.isRerouting()) {
      std::vector<std::shared_ptr<cp::Maneuver>> upcoming;
      for (auto index : wanted) upcoming.push_back(maneuvers[static_cast<std::size_t>(index)]);
      session->setUpcomingManeuvers(std::move(upcoming));
      shownSteps = wanted;
    }
    // Past the last turn there is no next maneuver to measure to, so the totals for the rest of
    // the route stand in.
    const double distance = nextValid ? g.distanceToTurn : g.remainingDistance;
    const double time = nextValid ? g.timeToTurn : g.remainingTime;
    // wanted has at least one entry, and its index is valid because maneuvers is not empty. This
    // estimate is for the maneuver ahead; the one after it covers the whole trip.
    session->updateTravelEstimates(estimates(distance, time), maneuvers[static_cast<std::size_t>(wanted.front())]);
    map->updateTravelEstimates(estimates(g.remainingDistance, g.remainingTime), trip);
    // Taking both thresholds from GuidanceAnnouncer ties the displayed state to the distances it
    // defines for the current speed.
    const double prepare =
        GuidanceAnnouncer::triggerDistance(GuidanceAnnouncer::prepareLead, g.speed, GuidanceAnnouncer::prepareRange);
    const double immediate = GuidanceAnnouncer::triggerDistance(GuidanceAnnouncer::immediateLead, g.speed,
                                                                GuidanceAnnouncer::immediateRange);
    // The nearest threshold is tested first. If immediate came to 50 and prepare to 300, then 40
    // would give execute, 200 prepare and 900 continuing.
    const auto state = distance <= immediate  ? cp::ManeuverState::execute
                       : distance <= prepare ? cp::ManeuverState::prepare
                                             : cp::ManeuverState::continuing;
    if (state != session->maneuverState()) session->setManeuverState(state);
    const auto& road = g.current.road;
    // On an unnamed road the previous name stays on screen. The variants are tested for empty
    // before the first one is read, and an unchanged name is not sent again.
    if (!road.empty() && (session->currentRoadNameVariants().empty() || session->currentRoadNameVariants()[0] != road))
      session->setCurrentRoadNameVariants({road});
  }
};

CarPlayNavigator::CarPlayNavigator(NavigationController& nav,
                                   const std::shared_ptr<cp::InterfaceController>& interfaceController,
                                   std::shared_ptr<cp::MapTemplate> map)
    : core_(std::make_shared<Core>(nav, interfaceController, std::move(map))) {
  core_->start();
}

// A running task may keep Core alive beyond this point, so it is disconnected explicitly;
// releasing the pointer alone might leave it observing the controller.
CarPlayNavigator::~CarPlayNavigator() { core_->disconnect(); }

void CarPlayNavigator::disconnect() { core_->disconnect(); }

std::shared_ptr<cp::Maneuver> CarPlayNavigator::maneuver(const RouteStep& step, const RouteStep* previous,
                                                         const std::optional<std::string>& arrivalName) {
  auto m = std::make_shared<cp::Maneuver>();
  std::string text = step.instruction;
  if (isArrival(step.kind) && arrivalName && !arrivalName->empty()) text = "Arrive at " + *arrivalName;
  std::vector<std::string> variants{text};
  if (auto label = step.roadLabel(); !label.empty()) variants.push_back(label);
  std::string phrased(phrase(step.kind));
  // The cast to unsigned char is required because toupper is undefined for negative char values,
  // and an empty phrase has no first character to change.
  if (!phrased.empty()) phrased[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(phrased[0])));
  variants.push_back(phrased);
  // The first occurrence is kept, so the order of preference survives: a phrase equal to the
  // instruction is dropped and the instruction stays in front.
  std::vector<std::string> unique;
  for (auto& v : variants)
    if (std::find(unique.begin(), unique.end(), v) == unique.end()) unique.push_back(std::move(v));
  m->instructionVariants = unique;
  m->dashboardInstructionVariants = unique;
  m->notificationInstructionVariants = unique;
  if (auto image = symbolImage(step.kind)) {
    m->symbolImage = image;
    m->dashboardSymbolImage = image;
    m->notificationSymbolImage = image;
  }
  // The drive up to this maneuver is the previous step, hence its distance and time. The first
  // maneuver has no previous step and gets no initial estimates.
  if (previous) m->initialTravelEstimates = estimates(previous->distance, previous->time);
  m->maneuverType = maneuverType(step);
  if (isRoundabout(step.kind)) m->junctionType = 1;
  if (!step.road.empty()) m->roadFollowingManeuverVariants = {step.road};
  // A sign may list several exit numbers; the label takes the first.
  if (!step.sign.exitNumbers.empty()) m->highwayExitLabel = step.sign.exitNumbers.front();
  return m;
}

// Some kinds share a value regardless of side, such as the three ramps with 9, while exits and
// turns differ between left and right.
int CarPlayNavigator::maneuverType(const RouteStep& step) {
  using K = ManeuverKind;
  switch (step.kind) {
    case K::start:
    case K::startRight:
    case K::startLeft: return 11;
    case K::destination: return 12;
    case K::destinationRight: return 25;
    case K::destinationLeft: return 24;
    case K::becomes:
    case K::merge:
    case K::mergeRight:
    case K::mergeLeft: return 5;
    case K::continue_:
    case K::stayStraight: return 3;
    case K::slightRight: return 50;
    case K::right: return 2;
    case K::sharpRight: return 48;
    case K::uturnRight:
    case K::uturnLeft: return 4;
    case K::sharpLeft: return 47;
    case K::left: return 1;
    case K::slightLeft: return 49;
    case K::rampStraight:
    case K::rampRight:
    case K::rampLeft: return 9;
    case K::exitRight: return 23;
    case K::exitLeft: return 22;
    case K::stayRight: return 14;
    case K::stayLeft: return 13;
    case K::roundaboutEnter:
      // Exits 1 to 19 map to 28 to 46, so exit 3 returns 30. A missing number or one outside that
      // range falls back to 6.
      if (step.roundaboutExit && *step.roundaboutExit >= 1 && *step.roundaboutExit <= 19)
        return 27 + static_cast<int>(*step.roundaboutExit);
      return 6;
    case K::roundaboutExit: return 7;
    case K::ferryEnter: return 15;
    case K::ferryExit: return 16;
    default: return 0;
  }
}

std::optional<cp::SymbolImage> CarPlayNavigator::symbolImage(ManeuverKind kind) {
  const auto name = symbol(kind);
  // An empty result makes maneuver leave all three symbol images unset.
  if (name.empty()) return std::nullopt;
  return cp::SymbolImage{.symbol = std::string(name)};
}

CarNavigatorFactory carPlayNavigatorFactory(NavigationController& nav) {
  // The controller is captured by reference, so it must outlive the factory and the navigators it
  // makes.
  return [&nav](const std::shared_ptr<cp::InterfaceController>& interfaceController,
                const std::shared_ptr<cp::MapTemplate>& map) -> std::unique_ptr<CarNavigator> {
    return std::make_unique<CarPlayNavigator>(nav, interfaceController, map);
  };
}

}  // namespace larkspire::car
