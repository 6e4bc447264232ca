#pragma once
// CarPlay stand-in: the objects a CarPlay app is handed (a window with a root view controller,
// the interface controller with its root template, the map template, the dashboard controller
// and window) and the car side that connects and disconnects the two scenes and shows them.
// The web front shows the car at /carplay: the car's landscape screen, scaled to the browser's
// window, and a cable button that plugs the phone in and out. Main loop only.
#include "platform/Clock.h"
#include "platform/Measurement.h"
#include "platform/Observable.h"
#include "platform/location/Location.h"
#include "platform/ui/View.h"

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::carplay {

// The calls a template or a navigation session keeps, the last of them: a drive makes one or two
// at every fix, so the record holds what the tests and the page read, not the whole drive.
inline constexpr std::size_t kKeptCalls = 1000;
// Appends `call`, dropping the oldest once twice kKeptCalls are held (at least kKeptCalls stay).
void recordCall(std::vector<std::string>& calls, std::string call);

// What a window shows: a controller with a view.
class ViewController {
 public:
  virtual ~ViewController() = default;
  virtual ui::View view() = 0;
};

// A CarPlay screen's window; it shows its root view controller's view.
class Window : public Observable {
 public:
  const std::shared_ptr<ViewController>& rootViewController() const { return root_; }
  void setRootViewController(std::shared_ptr<ViewController> root);
  ui::View view() const;

 private:
  std::shared_ptr<ViewController> root_;
};

// A button of a map template: drawn over the map, or in its navigation bar.
struct MapButton {
  std::string title;   // bar buttons
  std::string symbol;  // map buttons
  std::function<void()> handler;
  // What a screen reader says for a button shown as its symbol alone (no title).
  std::string accessibilityLabel;
};

class Template : public Observable {
 public:
  ~Template() override = default;
  // The template as the car draws it when it is on top of the stack (the map template draws
  // only its buttons over the app's window).
  virtual ui::View view() { return {}; }
  // The calls made on the template, in order, as "name: values" lines (tests, the page): the
  // last kKeptCalls at least.
  const std::vector<std::string>& calls() const { return calls_; }

 protected:
  void record(std::string call) { recordCall(calls_, std::move(call)); }

 private:
  std::vector<std::string> calls_;
};

// --- Values the templates carry ---

// A symbol image drawn in two tints: black for the light interface style, white for the dark
// one, in a box of `width` x `height` points (a maneuver's is 30 x 30).
struct SymbolImage {
  std::string symbol;
  double pointSize = 24;
  std::string weight = "semibold";
  double width = 30, height = 30;
  std::string lightTint = "black", darkTint = "white";
  friend bool operator==(const SymbolImage&, const SymbolImage&) = default;
};

struct TravelEstimates {
  LengthMeasurement distanceRemaining;
  double timeRemaining = 0;  // seconds
  friend bool operator==(const TravelEstimates&, const TravelEstimates&) = default;
};

// A place at the end of a trip (MKMapItem): a coordinate and a name, or the current location.
struct MapItem {
  location::Coordinate coordinate;
  std::string name;
  bool isCurrentLocation = false;
  static MapItem currentLocation() { return {.name = "Current Location", .isCurrentLocation = true}; }
};

struct RouteChoice {
  std::vector<std::string> summaryVariants;
  std::vector<std::string> additionalInformationVariants;
  std::vector<std::string> selectionSummaryVariants;
  std::any userInfo;
};

struct Trip {
  MapItem origin;
  MapItem destination;
  std::vector<std::shared_ptr<RouteChoice>> routeChoices;
};

struct TripPreviewTextConfiguration {
  std::string startButtonTitle, additionalRoutesButtonTitle, overviewButtonTitle;
};

struct AlertAction {
  enum class Style { normal = 0, cancel = 1, destructive = 2 };
  std::string title;
  Style style = Style::normal;
  std::function<void()> handler;
};

struct NavigationAlert {
  std::vector<std::string> titleVariants;
  std::vector<std::string> subtitleVariants;
  std::optional<SymbolImage> image;
  AlertAction primaryAction;
  std::optional<AlertAction> secondaryAction;
  double duration = 0;  // seconds; 0 stays until answered
};

enum class ManeuverState { continuing = 0, initial = 1, prepare = 2, execute = 3 };

struct Maneuver {
  std::vector<std::string> instructionVariants, dashboardInstructionVariants, notificationInstructionVariants;
  std::optional<SymbolImage> symbolImage, dashboardSymbolImage, notificationSymbolImage;
  std::optional<TravelEstimates> initialTravelEstimates;
  int maneuverType = 0;               // CPManeuverType raw value
  std::optional<int> junctionType;    // 1: roundabout
  std::vector<std::string> roadFollowingManeuverVariants;
  std::optional<std::string> highwayExitLabel;
};

// The guidance of one trip on the car's screen.
class NavigationSession : public Observable {
 public:
  enum class State { active, paused, finished, cancelled };
  explicit NavigationSession(std::shared_ptr<Trip> trip) : trip_(std::move(trip)) {}

  const std::shared_ptr<Trip>& trip() const { return trip_; }
  State state() const { return state_; }
  void addManeuvers(std::vector<std::shared_ptr<Maneuver>> maneuvers);
  // Also resumes a paused trip.
  void setUpcomingManeuvers(std::vector<std::shared_ptr<Maneuver>> maneuvers);
  const std::vector<std::shared_ptr<Maneuver>>& upcomingManeuvers() const { return upcoming_; }
  void updateTravelEstimates(TravelEstimates estimates, const std::shared_ptr<Maneuver>& maneuver);
  // The estimates last given for the first upcoming maneuver.
  const std::optional<TravelEstimates>& upcomingEstimates() const { return upcomingEstimates_; }
  ManeuverState maneuverState() const { return maneuverState_; }
  void setManeuverState(ManeuverState state);
  const std::vector<std::string>& currentRoadNameVariants() const { return roadNames_; }
  void setCurrentRoadNameVariants(std::vector<std::string> names);
  // CPTripPauseReason raw value (4: rerouting). The car shows the description in place of the
  // maneuvers until new upcoming maneuvers are set, which makes the trip active again.
  void pauseTrip(int reason, std::string description);
  void finishTrip();
  void cancelTrip();
  const std::string& pauseDescription() const { return pauseDescription_; }
  const std::vector<std::string>& calls() const { return calls_; }

 private:
  std::shared_ptr<Trip> trip_;
  State state_ = State::active;
  std::vector<std::shared_ptr<Maneuver>> maneuvers_, upcoming_;
  std::optional<TravelEstimates> upcomingEstimates_;
  ManeuverState maneuverState_ = ManeuverState::initial;
  std::vector<std::string> roadNames_;
  std::string pauseDescription_;
  std::vector<std::string> calls_;
};

// A list the driver picks from.
struct ListItem {
  std::string text;
  std::optional<std::string> detailText;
  std::optional<std::string> image;  // a symbol
  // Called with a completion the handler must call once it has done its work.
  std::function<void(std::function<void()> completion)> handler;
  std::any userInfo;
};

struct ListSection {
  std::vector<std::shared_ptr<ListItem>> items;
  std::string header;  // empty: none
};

class ListTemplate : public Template {
 public:
  ListTemplate(std::string title, std::vector<ListSection> sections)
      : title_(std::move(title)), sections_(std::move(sections)) {}
  const std::string& title() const { return title_; }
  const std::vector<ListSection>& sections() const { return sections_; }
  std::vector<std::string> emptyViewSubtitleVariants;
  // The driver picks an item.
  void select(const std::shared_ptr<ListItem>& item);
  ui::View view() override;

 private:
  std::string title_;
  std::vector<ListSection> sections_;
};

class SearchTemplate;
class SearchTemplateDelegate {
 public:
  virtual ~SearchTemplateDelegate() = default;
  virtual void updatedSearchText(SearchTemplate& search, const std::string& text,
                                 std::function<void(std::vector<std::shared_ptr<ListItem>>)> completion) = 0;
  virtual void selectedResult(SearchTemplate& search, const std::shared_ptr<ListItem>& item,
                              std::function<void()> completion) = 0;
  virtual void searchButtonPressed(SearchTemplate&) {}
};

class SearchTemplate : public Template, public std::enable_shared_from_this<SearchTemplate> {
 public:
  std::weak_ptr<SearchTemplateDelegate> delegate;
  const std::string& text() const { return text_; }
  const std::vector<std::shared_ptr<ListItem>>& results() const { return results_; }
  // What the car says in place of results while there are none (why a search found nothing);
  // empty: nothing.
  const std::vector<std::string>& emptyViewSubtitleVariants() const { return emptySubtitles_; }
  void setEmptyViewSubtitleVariants(std::vector<std::string> variants);
  // The driver types: the delegate gets the text and answers with the results.
  void setSearchText(std::string text);
  void select(const std::shared_ptr<ListItem>& item);
  void pressSearchButton();
  ui::View view() override;

 private:
  std::string text_;
  std::vector<std::shared_ptr<ListItem>> results_;
  std::vector<std::string> emptySubtitles_;
  std::uint64_t answered_ = 0, asked_ = 0;  // only an answer to a newer text replaces the results
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class MapTemplate;
// What drives a map template's trips (CPMapTemplateDelegate).
class MapTemplateDelegate {
 public:
  virtual ~MapTemplateDelegate() = default;
  virtual bool shouldProvideNavigationMetadata(MapTemplate&) { return false; }
  virtual void selectedPreviewFor(MapTemplate&, const std::shared_ptr<Trip>&, const std::shared_ptr<RouteChoice>&) {}
  virtual void startedTrip(MapTemplate&, const std::shared_ptr<Trip>&, const std::shared_ptr<RouteChoice>&) {}
  virtual void didCancelNavigation(MapTemplate&) {}
  virtual bool shouldShowNotificationFor(MapTemplate&, const std::shared_ptr<Maneuver>&) { return false; }
};

// The map template: the app's window shows through it; buttons and the navigation bar on top,
// trip previews, the navigation session's maneuver panel and alerts. Its map delegate is
// whatever object drives it (it keeps that weakly).
class MapTemplate : public Template {
 public:
  ~MapTemplate() override;
  bool automaticallyHidesNavigationBar = false;
  std::weak_ptr<MapTemplateDelegate> mapDelegate;

  void showTripPreviews(std::vector<std::shared_ptr<Trip>> trips, TripPreviewTextConfiguration configuration);
  void hideTripPreviews();
  const std::vector<std::shared_ptr<Trip>>& tripPreviews() const { return previews_; }
  const TripPreviewTextConfiguration& previewText() const { return previewText_; }
  // The route choice highlighted in the previews.
  std::size_t highlightedChoice() const { return highlighted_; }
  void updateTravelEstimates(TravelEstimates estimates, const std::shared_ptr<Trip>& trip);
  const std::optional<TravelEstimates>& tripEstimates() const { return tripEstimates_; }
  std::shared_ptr<NavigationSession> startNavigationSession(std::shared_ptr<Trip> trip);
  const std::shared_ptr<NavigationSession>& navigationSession() const { return session_; }
  void presentNavigationAlert(NavigationAlert alert, bool animated);
  void dismissNavigationAlert();
  const std::optional<NavigationAlert>& navigationAlert() const { return alert_; }

  // The driver's side: pick a route choice, press the start button, end navigation on the car.
  void choosePreviewRoute(std::size_t index);
  void pressStart();
  void cancelNavigationFromCar();
  void answerAlert(bool primary);

  void setMapButtons(std::vector<MapButton> buttons);
  void setLeadingNavigationBarButtons(std::vector<MapButton> buttons);
  void setTrailingNavigationBarButtons(std::vector<MapButton> buttons);
  const std::vector<MapButton>& mapButtons() const { return mapButtons_; }
  const std::vector<MapButton>& leadingNavigationBarButtons() const { return leading_; }
  const std::vector<MapButton>& trailingNavigationBarButtons() const { return trailing_; }

  // The buttons over the map, the previews, the maneuver panel and the alert, as the car shows
  // them.
  ui::View overlay() const;

 private:
  std::vector<MapButton> mapButtons_, leading_, trailing_;
  std::vector<std::shared_ptr<Trip>> previews_;
  TripPreviewTextConfiguration previewText_;
  std::size_t highlighted_ = 0;
  std::optional<TravelEstimates> tripEstimates_;
  std::shared_ptr<NavigationSession> session_;
  Observable::Token sessionToken_ = 0;
  std::optional<NavigationAlert> alert_;
  std::uint64_t alertNumber_ = 0;
  TimerHandle alertTimer_;
};

// The template stack of the main CarPlay screen.
class InterfaceController : public Observable {
 public:
  InterfaceController() = default;
  ~InterfaceController() override;
  void setRootTemplate(std::shared_ptr<Template> root, bool animated, std::function<void(bool)> completion = {});
  const std::shared_ptr<Template>& rootTemplate() const { return root_; }
  void pushTemplate(std::shared_ptr<Template> pushed, bool animated, std::function<void(bool)> completion = {});
  void popTemplate(bool animated, std::function<void(bool)> completion = {});
  void popToRootTemplate(bool animated, std::function<void(bool)> completion = {});
  // The pushed templates, bottom first (the root is not among them).
  const std::vector<std::shared_ptr<Template>>& pushed() const { return pushed_; }
  const std::shared_ptr<Template>& topTemplate() const { return pushed_.empty() ? root_ : pushed_.back(); }

 private:
  void popLast();

  std::shared_ptr<Template> root_;
  std::vector<std::shared_ptr<Template>> pushed_;
  std::vector<Observable::Token> pushedTokens_;  // the controller's observation of each pushed template
};

// The dashboard screen's controller (its shortcut buttons are not used here).
class DashboardController {};

// The app's side of the two CarPlay scenes.
class TemplateApplicationSceneDelegate {
 public:
  virtual ~TemplateApplicationSceneDelegate() = default;
  virtual void didConnect(std::shared_ptr<InterfaceController> interfaceController, std::shared_ptr<Window> window) = 0;
  virtual void didDisconnect(std::shared_ptr<InterfaceController> interfaceController, std::shared_ptr<Window> window) = 0;
};

class DashboardSceneDelegate {
 public:
  virtual ~DashboardSceneDelegate() = default;
  virtual void didConnect(std::shared_ptr<DashboardController> controller, std::shared_ptr<Window> window) = 0;
  virtual void didDisconnect(std::shared_ptr<DashboardController> controller, std::shared_ptr<Window> window) = 0;
};

// The car: connecting makes a fresh window (and controller) for each scene and hands them to
// the scene delegates; disconnecting tells the delegates and lets the windows go.
class Car : public Observable {
 public:
  Car(TemplateApplicationSceneDelegate& templateScene, DashboardSceneDelegate& dashboardScene)
      : templateScene_(templateScene), dashboardScene_(dashboardScene) {}

  // The car's screen in points. windowStyle() (platform/web) scales a box of this size to the
  // browser's window and keeps the two in step.
  static constexpr double screenWidth = 800, screenHeight = 480;

  void connect();
  void disconnect();
  bool isConnected() const { return window_ != nullptr; }

  // The cable is the car's, not the app's: its button plugs the phone in or out and tells
  // `kept`, which keeps the state across the app's runs, so a car plugged in when the app
  // stopped is connected again when it starts (as a phone plugged into a car reconnects).
  // Connecting and disconnecting otherwise (the app ending) do not touch it.
  void keepCable(std::function<void(bool plugged)> kept) { cableKept_ = std::move(kept); }

  // Which scene's window is in front on the car's screen: the app's (under its map template)
  // or the dashboard's. Both stay on the screen, so both pages stay attached.
  bool showsDashboard() const { return showsDashboard_; }
  void showDashboard(bool dashboard) { set(showsDashboard_, dashboard); }

  const std::shared_ptr<Window>& window() const { return window_; }
  const std::shared_ptr<Window>& dashboardWindow() const { return dashboardWindow_; }
  const std::shared_ptr<InterfaceController>& interfaceController() const { return interfaceController_; }

  // The car's screen and the cable button. Connected, the screen has the CarPlay status bar on
  // its leading edge (a button for the app and one for the dashboard) and, beside it, the app's
  // window under its root template with the dashboard's window stacked under or over it.
  ui::View view();

 private:
  ui::View carPlayScreen();
  ui::View statusBar();

  void plug(bool in);

  bool showsDashboard_ = false;
  std::function<void(bool)> cableKept_;
  TemplateApplicationSceneDelegate& templateScene_;
  DashboardSceneDelegate& dashboardScene_;
  std::shared_ptr<InterfaceController> interfaceController_;
  std::shared_ptr<Window> window_;
  std::shared_ptr<DashboardController> dashboardController_;
  std::shared_ptr<Window> dashboardWindow_;
};

}  // namespace platform::carplay
