/*
 * Runs one navigation session as a phase machine: a preview waits for a fix and fetches routes,
 * start() adopts one plan, and each later fix flows through handle() into guidance, speech,
 * rerouting and events. Coroutines and posted callbacks can outlive the session or be overtaken,
 * so they hold a copy of alive_ and check it, often with the phase or a generation number, before
 * they touch the session again. Observers run synchronously inside emit() and may end guidance, so
 * callers that go on afterwards read the phase again. Place search runs beside the phases and
 * shares the latest location with them.
 */
#include "LarkspireCar/Navigation/NavigationController.h"

#include "LarkspireKit/Text.h"
#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/SaveFailure.h"

#include <algorithm>

namespace larkspire::car {

using platform::location::Authorization;
using platform::location::Location;
using namespace std::chrono_literals;

namespace {

// 32 tries with 250 ms between them give a fix about 8 seconds to arrive.
constexpr int fixWaitTries = 32;
constexpr auto fixWaitInterval = 250ms;
// A route request accepts an older fix than start() does, which feeds its fix straight to the
// tracker.
constexpr auto freshForRouting = 30s;
constexpr auto freshAtStart = 10s;
constexpr double headingSpeed = 3;  // m/s

bool authorized(Authorization status) {
  return status == Authorization::authorizedWhenInUse || status == Authorization::authorizedAlways;
}

}  // namespace

std::string NavigationController::text(NavError error) {
  return error == NavError::notConfigured ? "Set the Valhalla server URL in the app's Navigation panel."
                                          : "Waiting for a location fix.";
}

NavigationController::NavigationController(Dependencies dependencies)
    : settings_(dependencies.settings),
      manager_(dependencies.manager),
      defaults_(dependencies.defaults),
      deviceClient_(std::move(dependencies.deviceClient)),
      placeSearch_(std::move(dependencies.placeSearch)),
      audio_(dependencies.audio ? *dependencies.audio : platform::speech::AudioSession::shared()),
      authorization_(manager_.authorizationStatus()) {
  manager_.desiredAccuracy = platform::location::accuracyBestForNavigation;
  manager_.activityType = platform::location::ActivityType::automotiveNavigation;
  manager_.pausesLocationUpdatesAutomatically = false;
  // These handlers capture the session itself, so the destructor replaces the delegate before the
  // members go.
  manager_.setDelegate({
      .didUpdateLocations =
          [this](const std::vector<Location>& fixes) {
            if (!fixes.empty()) handle(fixes.back());
          },
      .didChangeAuthorization = [this] { authorizationChanged(manager_.authorizationStatus()); },
  });
  speech_.setDelegate({.didFinish = [this, alive = alive_](const platform::speech::Utterance&) {
    // The work is put off to a later turn of the main loop, by which time the session may be
    // destroyed; the shared flag tells.
    platform::MainLoop::current().post([this, alive] {
      if (*alive) speechFinished();
    });
  }});
  if (auto bytes = defaults_.data(recentsKey)) {
    if (auto places = NavPlace::decodeList(std::string(bytes->begin(), bytes->end()))) recents_ = std::move(*places);
  }
}

NavigationController::~NavigationController() {
  *alive_ = false;
  // The alive flag is already false here, so a task that wakes because of its cancellation returns
  // without touching a member.
  searchTask_.cancel();
  rerouteTask_.cancel();
  zavodSyncTask_.cancel();
  manager_.setDelegate({});
  if (updating_) manager_.stopUpdatingLocation();
  endBackgroundGuidance();
}

const RoutePlan* NavigationController::selectedRoute() const {
  // setSelectedPlan() accepts any index, so the range is checked on reading. Negative values are
  // ruled out before the cast, which would turn -1 into a huge number.
  if (selectedPlan_ < 0 || static_cast<std::size_t>(selectedPlan_) >= plans_.size()) return nullptr;
  return &plans_[static_cast<std::size_t>(selectedPlan_)];
}

// --- Events ---

void NavigationController::addObserver(const void* owner, EventHandler handler) {
  // A second call with the same owner replaces its handler.
  observers_[owner] = std::move(handler);
}

void NavigationController::removeObserver(const void* owner) { observers_.erase(owner); }

void NavigationController::emit(const Event& event) {
  // Over a snapshot: a handler added meanwhile waits for the next event. One removed meanwhile
  // is not called any more, so its owner may already be gone.
  auto handlers = observers_;
  for (auto& [owner, handler] : handlers)
    if (observers_.contains(owner)) handler(event);
  switch (event.kind) {
    case Event::Kind::started:
      pushSkelvane();
      // destination_ is read after the handlers ran: if one of them ended guidance, finish() has
      // already emptied it and the old place is not passed on.
      syncZavodDestination(destination_);
      break;
    case Event::Kind::guidance:
    case Event::Kind::routeReplaced:
      pushSkelvane();
      break;
    case Event::Kind::ended:
      pushSkelvane();
      syncZavodDestination(std::nullopt);
      break;
    // Nothing is pushed for a reroute that begins: handle() emits a guidance event right after it,
    // and that push carries the rerouting flag.
    case Event::Kind::rerouting:
    case Event::Kind::rerouteFailed:
      break;
  }
}

// --- Phases ---

platform::Async<bool> NavigationController::preview(NavPlace place) {
  // Copied before the first suspension, because the session may be gone when the coroutine
  // resumes.
  auto alive = alive_;
  if (phase_ == Phase::guiding) end();
  set(destination_, place);
  plans_.clear();
  changed();
  set(selectedPlan_, 0);
  set(lastError_, std::nullopt);
  set(phase_, Phase::routing);

  // A cancel changes the phase and a preview of another place changes the destination, so either
  // one makes this preview stale. The reference to place stays valid because the parameter lives
  // in the coroutine frame.
  auto stillCurrent = [this, alive, &place] { return *alive && phase_ == Phase::routing && destination_ == place; };
  auto fail = [this](std::string message) {
    set(lastError_, std::move(message));
    set(phase_, Phase::idle);
    set(destination_, std::nullopt);
    stopLocationIfIdle();
  };

  // Looked up before the wait for a fix, so a missing server address is reported at once and
  // without a request for location permission.
  auto client = settings_.client();
  if (!client) {
    fail(text(NavError::notConfigured));
    co_return false;
  }
  auto fix = co_await currentFix();
  if (!stillCurrent()) co_return false;
  if (!fix) {
    fail(text(NavError::noLocation));
    co_return false;
  }
  std::vector<RoutePlan> routes;
  std::optional<std::string> error;
  try {
    routes = co_await client->routes(fix->coordinate, heading(*fix), place.coordinate());
  } catch (const std::exception& e) {
    // The message is only kept for now: no field may be written until the check below has shown
    // that the session still exists and still wants this route.
    error = e.what();
  }
  if (!stillCurrent()) co_return false;
  if (error || routes.empty()) {
    fail(error.value_or("Valhalla returned no usable route."));
    co_return false;
  }
  plans_ = std::move(routes);
  changed();
  set(phase_, Phase::preview);
  co_return true;
}

void NavigationController::selectPlan(int index) {
  if (phase_ != Phase::preview || index < 0 || static_cast<std::size_t>(index) >= plans_.size()) return;
  set(selectedPlan_, index);
}

void NavigationController::start(std::optional<int> plan) {
  if (phase_ != Phase::preview || plans_.empty()) return;
  // plans_ is not empty here, so the clamp has a valid range. With three plans last is 2: an index
  // of 7 becomes 2 and -1 becomes 0.
  const int last = static_cast<int>(plans_.size()) - 1;
  set(selectedPlan_, std::clamp(plan.value_or(selectedPlan_), 0, last));
  adopt(plans_[static_cast<std::size_t>(selectedPlan_)]);
  set(phase_, Phase::guiding);
  if (destination_) remember(*destination_);
  beginBackgroundGuidance();
  emit(Event::of(Event::Kind::started));
  // An observer may have ended guidance already.
  if (phase_ != Phase::guiding || !route_) return;
  if (!route_->steps.empty()) say(route_->steps.front().spoken);
  // A fix that is fresh enough is matched to the route at once, so guidance need not wait for the
  // next one from the manager.
  if (location_ && platform::location::isFresh(*location_, freshAtStart)) handle(*location_);
}

platform::Async<bool> NavigationController::go(NavPlace place) {
  auto alive = alive_;
  const bool ok = co_await preview(std::move(place));
  if (!ok || !*alive) co_return false;
  // Without an argument start() takes the selected alternative, which preview() reset to 0.
  start();
  co_return true;
}

// Serves both start() and a successful reroute, so the tracker, the guidance and the announcer
// begin afresh together with the route they belong to.
void NavigationController::adopt(const RoutePlan& plan) {
  route_ = plan;
  try {
    tracker_.emplace(plan);
    guidance_ = tracker_->initialGuidance(platform::Clock::current().now());
  } catch (const std::invalid_argument&) {
    // A plan without steps cannot be followed: it is shown, but no fix is matched to it.
    tracker_.reset();
    guidance_.reset();
  }
  announcer_.reset();
  changed();
}

void NavigationController::finish(bool arrived) {
  if (phase_ != Phase::guiding) {
    cancelPreview();
    return;
  }
  rerouteTask_.cancel();
  rerouteTask_ = {};
  // A reroute task that resumes after this no longer finds its own number in the holder and drops
  // its result, even if the cancellation came too late to stop its request.
  rerouteHolder_.reset();
  set(isRerouting_, false);
  set(phase_, Phase::idle);
  route_.reset();
  tracker_.reset();
  guidance_.reset();
  plans_.clear();
  changed();
  announcer_.reset();
  endBackgroundGuidance();
  // Sent while destination_ still names the place, so handlers can read where the trip led; phase,
  // route and guidance are already cleared.
  emit(Event::ended(arrived));
  set(destination_, std::nullopt);
  stopLocationIfIdle();
}

void NavigationController::cancelPreview() {
  // The pending request is not cancelled: a preview() still waiting finds the phase changed when
  // it resumes and returns false.
  if (phase_ != Phase::routing && phase_ != Phase::preview) return;
  set(phase_, Phase::idle);
  plans_.clear();
  changed();
  set(destination_, std::nullopt);
  stopLocationIfIdle();
}

void NavigationController::end() { finish(false); }

// --- Location ---

void NavigationController::ensureLocation() {
  // Remembered even while permission is undecided or denied, so that authorizationChanged() can
  // start the updates once it is granted.
  wantsLocation_ = true;
  if (authorization_ == Authorization::notDetermined) {
    manager_.requestWhenInUseAuthorization();
  } else if (authorized(authorization_)) {
    startUpdates();
  }
}

void NavigationController::startUpdates() {
  if (updating_) return;
  manager_.startUpdatingLocation();
  updating_ = true;
}

void NavigationController::stopLocationIfIdle() {
  if (phase_ != Phase::idle) return;
  // Without this, a permission granted later would start updates that an idle session no longer
  // needs.
  wantsLocation_ = false;
  if (!updating_) return;
  manager_.stopUpdatingLocation();
  updating_ = false;
}

void NavigationController::authorizationChanged(Authorization status) {
  set(authorization_, status);
  if (authorized(status) && wantsLocation_) startUpdates();
}

platform::Async<std::optional<Location>> NavigationController::currentFix() {
  auto alive = alive_;
  ensureLocation();
  for (int attempt = 0; attempt < fixWaitTries; ++attempt) {
    if (!*alive) co_return std::nullopt;
    // Any fix that handle() stored in the meantime counts, whatever its accuracy; the accuracy
    // gate applies to tracking only.
    if (location_ && platform::location::isFresh(*location_, freshForRouting)) co_return location_;
    try {
      co_await platform::sleep(fixWaitInterval);
    } catch (const platform::CancellationError&) {
      // The wait goes on: the fix decides, not the caller's cancellation.
    }
  }
  if (!*alive) co_return std::nullopt;
  // After the last try an older fix is good enough too. The result is empty here only when no fix
  // has arrived at all.
  co_return location_;
}

std::optional<double> NavigationController::heading(const Location& fix) {
  // A negative course stands for an unknown one. At 3 m/s (10.8 km/h) or slower the course is left
  // out as well, since it is unreliable when the car barely moves.
  if (fix.course >= 0 && fix.speed > headingSpeed) return fix.course;
  return std::nullopt;
}

void NavigationController::handle(const Location& fix) {
  location_ = fix;
  changed();
  if (phase_ != Phase::guiding || !tracker_) return;
  // The location was stored above, so a rough fix still serves the screen and the search region;
  // it just does not move the guidance. A fix accurate to 99 m is tracked, one at 100 m is not,
  // and a negative accuracy marks an invalid fix.
  if (fix.horizontalAccuracy < 0 || fix.horizontalAccuracy >= accuracyGate) return;
  auto update = tracker_->update(fix, platform::Clock::current().now());
  guidance_ = update.guidance;
  changed();
  if (update.arrived) {
    // Spoken before finish(), which clears route_ and with it the last step's words.
    say(route_ && !route_->steps.empty() ? route_->steps.back().spoken : "You have arrived");
    finish(true);
    return;
  }
  if (update.offRoute) {
    reroute(fix);
    if (phase_ != Phase::guiding || !guidance_) return;  // an observer of "rerouting" ended guidance
  }
  // While a new route is on its way, cues for the old one are held back.
  if (!isRerouting_) {
    if (auto cue = announcer_.cue(*guidance_)) say(cue->phrase);
  }
  emit(Event::of(Event::Kind::guidance));
}

void NavigationController::reroute(const Location& fix) {
  // A set holder means a request is still running, so there is at most one at a time however many
  // fixes are off the route.
  if (rerouteHolder_ || !destination_) return;
  auto client = settings_.client();
  if (!client) return;
  const auto now = platform::Clock::current().now();
  // The spacing counts from the start of the last attempt, whether it succeeded or not: 10 s later
  // is still refused, anything beyond that goes through. This keeps a failing server from being
  // asked on every fix.
  if (lastReroute_ && now - *lastReroute_ <= rerouteSpacing) return;
  lastReroute_ = now;
  set(isRerouting_, true);
  emit(Event::of(Event::Kind::rerouting));
  // If a handler ended guidance, finish() has already cleared isRerouting_, and no task has been
  // spawned yet.
  if (phase_ != Phase::guiding) return;
  say("Rerouting");
  const auto generation = ++rerouteGeneration_;
  rerouteHolder_ = generation;
  // The task works on its own copies of the client, the fix and the destination, because the
  // session's fields can change or vanish while it waits.
  rerouteTask_ = platform::Task::spawn([this, alive = alive_, generation, client = std::move(*client), fix,
                                        destination = *destination_]() -> platform::Async<void> {
    std::vector<RoutePlan> plans;
    std::optional<std::string> error;
    try {
      plans = co_await client.routes(fix.coordinate, heading(fix), destination.coordinate());
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Only the task that still holds the reroute field applies its outcome.
    if (!*alive || rerouteHolder_ != generation) co_return;
    if (phase_ == Phase::guiding) {
      set(isRerouting_, false);
      if (error || plans.empty()) {
        set(lastError_, error.value_or("Valhalla returned no usable route."));
        emit(Event::of(Event::Kind::rerouteFailed));
      } else {
        adopt(plans.front());
        emit(Event::of(Event::Kind::routeReplaced));
        // The car has moved on during the request, so the newest fix is matched to the new route
        // right away. The holder is still set, so this call cannot start another reroute.
        if (location_ && phase_ == Phase::guiding) handle(*location_);
      }
    }
    // Checked again because the handlers or the arrival above may have ended guidance, and
    // finish() has then given up the holder itself.
    if (rerouteHolder_ == generation) {
      rerouteHolder_.reset();
      rerouteTask_ = {};
    }
  });
}

void NavigationController::beginBackgroundGuidance() {
  ensureLocation();
  manager_.allowsBackgroundLocationUpdates = true;
  manager_.showsBackgroundLocationIndicator = true;
  if (!backgroundSession_) backgroundSession_ = platform::location::BackgroundActivitySession::make();
}

void NavigationController::endBackgroundGuidance() {
  manager_.allowsBackgroundLocationUpdates = false;
  // Also reached from the destructor when no guidance ran, so there may be no session to
  // invalidate.
  if (backgroundSession_) {
    backgroundSession_->invalidate();
    backgroundSession_.reset();
  }
}

// --- Place search and recents ---

void NavigationController::search(const std::string& query) {
  searchTask_.cancel();
  // Raised for an empty text too, so that a search still under way cannot refill the results just
  // cleared.
  const auto generation = ++searchGeneration_;
  auto trimmed = text::trimSpacesAndLineBreaks(query);
  if (trimmed.empty()) {
    set(results_, std::vector<NavPlace>{});
    set(searchProblem_, std::optional<std::string>());
    set(isSearching_, false);
    return;
  }
  set(isSearching_, true);
  searchTask_ = platform::Task::spawn([this, alive = alive_, generation, trimmed]() -> platform::Async<void> {
    try {
      // Typing "ca" and then "cafe" within 300 ms sends one request: the first task wakes as
      // generation 1, finds 2 and returns. A cancelled sleep needs no handling of its own, since
      // the same check follows.
      co_await platform::sleep(searchDebounce);
    } catch (const platform::CancellationError&) {
    }
    if (!*alive || generation != searchGeneration_) co_return;
    auto outcome = co_await searchPlaces(trimmed);
    // A newer text may have come in while the geocoder was answering; its task then publishes
    // instead of this one.
    if (!*alive || generation != searchGeneration_) co_return;
    set(results_, std::move(outcome.places));
    set(searchProblem_, std::move(outcome.problem));
    set(isSearching_, false);
  });
}

platform::Async<std::vector<NavPlace>> NavigationController::searchNow(std::string query) {
  co_return (co_await searchPlaces(std::move(query))).places;
}

platform::Async<NavigationController::SearchOutcome> NavigationController::searchPlaces(std::string query) {
  auto alive = alive_;
  ensureLocation();
  SearchOutcome outcome;
  if (text::trimSpacesAndLineBreaks(query).empty()) co_return outcome;
  platform::search::Request request{.naturalLanguageQuery = query};
  // The last known fix is the centre however old it is; without one the request carries no region.
  if (location_) request.region = platform::search::Region{location_->coordinate, searchRegionMeters, searchRegionMeters};
  // Made anew for each search, so a changed geocoder address takes effect with the next one.
  auto backend = placeSearch_ ? placeSearch_()
                              : std::make_shared<platform::search::NominatimSearch>(settings_.geocoderURL());
  std::vector<platform::search::MapItem> items;
  std::optional<std::string> failure;  // what went wrong, for the log
  try {
    if (backend) items = co_await backend->start(std::move(request));
  } catch (const platform::search::SearchError& e) {
    // The search's own sentences say what went wrong; the session adds that it was the search.
    if (e.kind() == platform::search::SearchError::Kind::notConfigured) {
      outcome.problem = std::string(searchNeedsGeocoder);
    } else {
      failure = e.what();
      outcome.problem = std::string(searchFailed) + " " + e.what();
    }
  } catch (const platform::CancellationError&) {
    co_return outcome;  // a search given up on is no failure; nobody reads its outcome
  } catch (const std::exception& e) {
    failure = e.what();
    outcome.problem = std::string(searchFailed);
  }
  // log_ belongs to the session, which may be gone after the wait. The outcome is built from
  // locals and constants, so it can be returned either way.
  if (failure && *alive) log_.warning("Place search failed: {}", *failure);
  for (const auto& item : items) {
    if (outcome.places.size() == maxSearchResults) break;
    outcome.places.push_back(NavPlace::fromSearchResult(item.name, item.shortAddress, item.coordinate));
  }
  co_return outcome;
}

void NavigationController::remember(const NavPlace& place) {
  // The place goes to the front and its earlier entry is left out: from A, B, C a trip to B gives
  // B, A, C. With eight other places stored the list reaches nine, and the oldest is cut off.
  std::vector<NavPlace> list{place};
  for (const auto& old : recents_)
    if (!old.isSamePlace(place)) list.push_back(old);
  if (list.size() > recentLimit) list.resize(recentLimit);
  // Guidance goes on either way; a list that could not be kept stays as it was, and says so.
  auto encoded = NavPlace::encode(list);
  if (!encoded) return;
  try {
    // Written before recents_ changes, so the list on screen does not get ahead of the stored one.
    defaults_.setData(recentsKey, std::vector<std::uint8_t>(encoded->begin(), encoded->end()));
  } catch (const std::exception& e) {
    set(recentsFailure_, platform::saveFailure("this destination in your recent places", e, log_));
    return;
  }
  set(recents_, std::move(list));
}

std::optional<std::string> NavigationController::forgetRecents() {
  try {
    // The stored list goes first; if that fails, the early return leaves the list in memory as it
    // is.
    defaults_.remove(recentsKey);
  } catch (const std::exception& e) {
    return platform::saveFailure("your cleared recent places", e, log_);
  }
  set(recents_, std::vector<NavPlace>{});
  return std::nullopt;
}

void NavigationController::dismissRecentsFailure() { set(recentsFailure_, std::nullopt); }

// --- Speech ---

void NavigationController::say(const std::string& text) {
  if (!settings_.voiceEnabled() || text.empty()) return;
  // The monotonic clock keeps the spacing right when the wall clock is set.
  const auto now = platform::Clock::current().monotonic();
  // Only the sentence spoken last is compared, so A, B, A within ten seconds is spoken in full
  // while A, A is spoken once. Sentences dropped while the voice is off are not recorded and so do
  // not hold back a later one.
  if (lastSaid_ && lastSaid_->text == text && now - lastSaid_->at < repeatSpacing) return;
  lastSaid_ = Said{text, now};
  audio_.setCategory(platform::speech::AudioSession::Category::playback,
                     platform::speech::AudioSession::Mode::voicePrompt,
                     {.duckOthers = true, .interruptSpokenAudioAndMixWithOthers = true});
  audio_.setActive(true);
  speech_.speak({.text = text, .voiceLanguage = "en-US"});
}

void NavigationController::speechFinished() {
  // With another sentence still being spoken the audio session stays active, and that sentence's
  // own finish callback comes back here to release it.
  if (!speech_.isSpeaking()) audio_.setActive(false, true);
}

}  // namespace larkspire::car
