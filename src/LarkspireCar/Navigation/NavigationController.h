#pragma once
// The app's one navigation session: where the person is going, the route alternatives, the
// route being driven with its live guidance, the place search and the recent destinations.
// Every navigation surface reads it: the Navigate tab, the CarPlay navigator, the Skelvane
// pages (through their navigation JSON sinks) and the drive Live Activity (guidance()).
//
// Phases: idle -> routing (preview(place)) -> preview (routes arrived) -> guiding (start()) ->
// idle (arrival, end()). cancelPreview() leaves routing or preview for idle. A preview's
// outcome is used only while the session is still routing to that same place.
//
// Observation: the session is an Observable; every change of what a screen shows calls
// changed(). Fields documented "notifies on change" notify only when their value differs;
// plans, route and guidance notify on every assignment. Events (Event) go to the observers
// registered with addObserver(); CarPlay uses them.
//
// Main loop only. The session's tasks (search, reroute, device sync) end quietly once it is
// destroyed.
#include "LarkspireCar/App/AppServices.h"
#include "LarkspireCar/Navigation/GuidanceAnnouncer.h"
#include "LarkspireCar/Navigation/NavPlace.h"
#include "LarkspireCar/Navigation/NavSettings.h"
#include "LarkspireCar/Navigation/RouteTracker.h"
#include "LarkspireKit/ZavodClient.h"
#include "platform/Async.h"
#include "platform/Logger.h"
#include "platform/Observable.h"
#include "platform/Task.h"
#include "platform/UserDefaults.h"
#include "platform/location/LocationManager.h"
#include "platform/search/LocalSearch.h"
#include "platform/speech/SpeechSynthesizer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace larkspire::car {

class NavigationController final : public platform::Observable, public SkelvaneNavigation {
 public:
  enum class Phase { idle, routing, preview, guiding };

  struct Event {
    enum class Kind { ended, started, rerouting, routeReplaced, rerouteFailed, guidance };
    Kind kind;
    bool arrived = false;  // ended only: true on arrival, false when ended otherwise

    static Event ended(bool arrived) { return {Kind::ended, arrived}; }
    static Event of(Kind kind) { return {kind, false}; }
  };
  using EventHandler = std::function<void(const Event&)>;

  enum class NavError { notConfigured, noLocation };
  // "Set the Valhalla server URL in the app's Navigation panel.", "Waiting for a location fix."
  static std::string text(NavError error);

  static constexpr std::size_t recentLimit = 8;
  static constexpr std::string_view recentsKey = "nav.recents";
  static constexpr std::size_t maxSearchResults = 12;
  static constexpr double searchRegionMeters = 80'000;
  static constexpr std::chrono::milliseconds searchDebounce{300};
  static constexpr std::chrono::seconds rerouteSpacing{10};
  // A sentence handed to speech is not handed over again within this long: the destination
  // step's cue and the arrival speech say the same words seconds apart.
  static constexpr std::chrono::seconds repeatSpacing{10};
  static constexpr double accuracyGate = 100;  // metres; a fix at this or worse is not tracked
  // The text shown instead of search results while no geocoder is set.
  static constexpr std::string_view searchNeedsGeocoder =
      "Place search needs a geocoder. Start the app with --geocoder and its address.";
  // What a failed search is told by, before what went wrong ("The geocoder answered HTTP 500.").
  static constexpr std::string_view searchFailed = "Place search failed.";

  struct Dependencies {
    NavSettings& settings;
    // The session's own manager; it becomes the manager's delegate.
    platform::location::LocationManager& manager;
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    // The device client of the moment; none while the device connection is not configured.
    std::function<std::optional<ZavodClient>()> deviceClient;
    // The place search; by default a geocoder at settings.geocoderURL().
    std::function<std::shared_ptr<platform::search::LocalSearch>()> placeSearch;
    platform::speech::AudioSession* audio = nullptr;  // null: AudioSession::shared()
  };

  // Reads the recent destinations stored under "nav.recents" (taken whole; a bad entry gives
  // none and stays), configures the manager for vehicle navigation and starts no updates.
  explicit NavigationController(Dependencies dependencies);
  ~NavigationController() override;
  NavigationController(const NavigationController&) = delete;
  NavigationController& operator=(const NavigationController&) = delete;

  // --- Observed state ---
  Phase phase() const { return phase_; }                                 // notifies on change
  const std::optional<NavPlace>& destination() const { return destination_; }  // on change
  const std::vector<RoutePlan>& plans() const { return plans_; }        // every assignment
  // Index into plans(); may lie outside it (then no alternative is chosen).
  int selectedPlan() const { return selectedPlan_; }                      // on change
  const std::optional<RoutePlan>& route() const { return route_; }      // every assignment
  const std::optional<Guidance>& guidance() const { return guidance_; } // every assignment
  bool isRerouting() const { return isRerouting_; }
  // The text of the last failed route request; cleared when a new preview starts.
  const std::optional<std::string>& lastError() const { return lastError_; }
  const std::optional<platform::location::Location>& location() const { return location_; }
  platform::location::Authorization authorization() const { return authorization_; }
  // The places of the last debounced search (at most 12) and whether one is pending.
  const std::vector<NavPlace>& results() const { return results_; }
  bool isSearching() const { return isSearching_; }
  // Why the last debounced search found nothing, when it did not run or failed: the screen says
  // it under the empty results instead of "No matches". searchNeedsGeocoder while no geocoder is
  // set; searchFailed and what went wrong when the geocoder failed (an error status, a reply too
  // large or unreadable, no answer in time). Cleared by a search that worked and by empty text.
  const std::optional<std::string>& searchProblem() const { return searchProblem_; }
  // Recent destinations, newest first, at most recentLimit after any trip.
  const std::vector<NavPlace>& recents() const { return recents_; }
  NavSettings& settings() const { return settings_; }
  // The plan at selectedPlan() when that index is valid.
  const RoutePlan* selectedRoute() const;

  // --- Events ---
  // One handler per owner (the owner's address is its identity; it is not kept alive and must
  // remove itself before it goes). Handlers run synchronously inside the operation that caused
  // the event, over a snapshot of the handlers.
  void addObserver(const void* owner, EventHandler handler);
  void removeObserver(const void* owner);

  // --- Routing and guidance ---
  // Asks for the routes to `place` and shows them; true when the preview phase was reached with
  // this place's routes. While guiding, ends guidance first. Failures go to lastError() (only
  // while this preview is still the current one); never throws.
  platform::Async<bool> preview(NavPlace place);
  // In the preview phase with a valid index: selects that alternative.
  void selectPlan(int index);
  // Plain assignment (CarPlay's route choice), no range check.
  void setSelectedPlan(int index) { set(selectedPlan_, index); }
  // In the preview phase with plans: guides the given alternative (clamped into range) or the
  // selected one.
  void start(std::optional<int> plan = std::nullopt);
  // preview(place), then start() when it succeeded.
  platform::Async<bool> go(NavPlace place);
  // Routing or preview: back to idle (no event).
  void cancelPreview();
  // Guiding: ends guidance without arrival (event ended(false)); otherwise cancelPreview().
  void end();

  // --- Location ---
  // The Navigate tab came on screen: location is wanted (asks for permission once).
  void requestLocation() { ensureLocation(); }
  // The Navigate tab left the screen: updates stop when the session is idle.
  void releaseLocation() { stopLocationIfIdle(); }

  // --- Place search and recents ---
  // Debounced search (300 ms) into results() and isSearching(); white space and line breaks
  // at both ends are trimmed, and an empty text clears the results at once.
  void search(const std::string& text);
  // One search at once, never failing (an empty list on any failure); the first 12 places.
  platform::Async<std::vector<NavPlace>> searchNow(std::string query);
  // The same with why it found nothing when it could not search (as searchProblem() says it).
  // Changes no state of the session.
  struct SearchOutcome {
    std::vector<NavPlace> places;
    std::optional<std::string> problem;
  };
  platform::Async<SearchOutcome> searchPlaces(std::string query);
  // Clears the recent destinations; when that could not be stored they stay, and the sentence
  // a person reads says so (the cause goes to the log).
  std::optional<std::string> forgetRecents();
  // Why the destination of the guidance started last is not among the recents (it could not be
  // kept), until dismissed.
  const std::optional<std::string>& recentsFailure() const { return recentsFailure_; }
  void dismissRecentsFailure();

  // --- Skelvane pages ---
  // A sink gets the navigation JSON at once, then after each started, guidance,
  // routeReplaced and ended event.
  SinkToken attachSkelvane(Sink sink) override;
  void attachSkelvane(SinkToken token, Sink sink) override;
  void detachSkelvane(SinkToken token) override;
  // The navigation JSON: "null" unless guiding with a snapshot, else an object with
  // "maneuver", "road", "distanceM", "etaMin", "arrivalWall", "instruction", "type",
  // "remainingM" and, only while rerouting, "rerouting": true.
  std::string skelvaneJSON() const;
  // The same for a snapshot: the object for `guidance` (arriving when it has no upcoming step,
  // named after `destination`); "null" when a value cannot be written.
  static std::string navigationJSON(const Guidance& guidance, const NavPlace* destination, bool rerouting);

  // The session's synthesizer (what was said, for tests and the web front).
  const platform::speech::SpeechSynthesizer& speech() const { return speech_; }

  // One exchange of the destination with the device: reads the navigation revision and posts
  // "select" (with the place) or "clear"; a 409 repeats the exchange once when `retryOnConflict`.
  // Throws ZavodError.
  static platform::Async<void> pushZavodDestination(ZavodClient client, std::optional<NavPlace> place,
                                                    bool retryOnConflict);

 private:
  void emit(const Event& event);
  void adopt(const RoutePlan& plan);
  void finish(bool arrived);

  void ensureLocation();
  void stopLocationIfIdle();
  void startUpdates();
  void authorizationChanged(platform::location::Authorization status);
  platform::Async<std::optional<platform::location::Location>> currentFix();
  static std::optional<double> heading(const platform::location::Location& fix);
  void handle(const platform::location::Location& fix);
  void reroute(const platform::location::Location& fix);
  void beginBackgroundGuidance();
  void endBackgroundGuidance();

  void remember(const NavPlace& place);

  void say(const std::string& text);
  void speechFinished();

  void pushSkelvane();
  void syncZavodDestination(std::optional<NavPlace> place);

  NavSettings& settings_;
  platform::location::LocationManager& manager_;
  platform::UserDefaults& defaults_;
  std::function<std::optional<ZavodClient>()> deviceClient_;
  std::function<std::shared_ptr<platform::search::LocalSearch>()> placeSearch_;
  platform::speech::AudioSession& audio_;
  platform::Logger log_{"io.tarnwick.larkspire", "Navigation"};

  Phase phase_ = Phase::idle;
  std::optional<NavPlace> destination_;
  std::vector<RoutePlan> plans_;
  int selectedPlan_ = 0;
  std::optional<RoutePlan> route_;
  std::optional<Guidance> guidance_;
  bool isRerouting_ = false;
  std::optional<std::string> lastError_;
  std::optional<platform::location::Location> location_;
  platform::location::Authorization authorization_;
  std::vector<NavPlace> results_;
  bool isSearching_ = false;
  std::optional<std::string> searchProblem_;
  std::vector<NavPlace> recents_;
  std::optional<std::string> recentsFailure_;

  std::optional<RouteTracker> tracker_;
  GuidanceAnnouncer announcer_;
  std::map<const void*, EventHandler> observers_;
  std::map<SinkToken, Sink> skelvaneSinks_;
  SinkToken nextSinkToken_ = 1;
  platform::Task searchTask_;
  std::uint64_t searchGeneration_ = 0;  // the search call whose task may publish
  platform::Task rerouteTask_;
  // The reroute that holds the reroute field; only that task applies its outcome and clears it.
  std::optional<std::uint64_t> rerouteHolder_;
  std::uint64_t rerouteGeneration_ = 0;
  platform::Task zavodSyncTask_;
  std::optional<std::chrono::system_clock::time_point> lastReroute_;  // none: the distant past
  std::shared_ptr<platform::location::BackgroundActivitySession> backgroundSession_;
  platform::speech::SpeechSynthesizer speech_;
  struct Said {
    std::string text;
    std::chrono::steady_clock::time_point at;
  };
  std::optional<Said> lastSaid_;  // the sentence last handed to speech
  bool updating_ = false;
  bool wantsLocation_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace larkspire::car
