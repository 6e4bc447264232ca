#pragma once
// The Navigate tab: a full-screen map with a draggable bottom sheet over it and, above both, the
// turn banner while guiding and a column of round control buttons. The trip lives in the
// navigation session; the tab keeps only screen state: the camera, the sheet's detent, the search
// text and its focus, a pending Home or Work assignment and whether the routing settings show.
//
// The sheet's header and content follow the session's phase: the search field over the idle
// panel (notices, Home and Work, recents, results), the destination over the preview panel
// (progress, Go, route cards, steps), the trip bar over the guiding panel (tiles, rerouting,
// "Coming up").
#include "LarkspireCar/Navigate/NavSheet.h"
#include "LarkspireCar/Navigation/NavigationController.h"
#include "LarkspireCar/Navigation/SavedPlaces.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Map.h"
#include "platform/ui/Screen.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace larkspire::car {

// A rectangle in Web Mercator units: x east and y south, each 0 to 1 over the world.
struct MapRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const MapRect&) const = default;
};

// Where the map looks: following the user (north up or heading up, the automatic framing while
// no location is known), a fitted rectangle, or where the person moved it.
struct NavCamera {
  enum class Mode { follow, heading, rect, free };
  Mode mode = Mode::follow;
  MapRect rect;             // rect
  platform::ui::MapCamera free;  // free

  static NavCamera following(bool heading) { return {heading ? Mode::heading : Mode::follow, {}, {}}; }
  bool operator==(const NavCamera&) const = default;
};

struct NavigateOptions {
  // Whether the app has a location source (--gpsd or a replay); without one the idle panel says so.
  bool hasLocationSource = true;
  // The map tiles' URL template ({z}, {x}, {y}); empty draws the map without tiles.
  std::string tileURL;

  static constexpr std::string_view tileURLKey = "map.tileURL";
  // An http or https URL with a host and each of {z}, {x} and {y}, without spaces or quotes.
  static bool isTileTemplate(std::string_view url);
  // The stored template when it is one; else empty.
  static std::string storedTileURL(const platform::UserDefaults& defaults);
};

class NavigateTab : public ui::Screen {
 public:
  using Phase = NavigationController::Phase;
  enum class Tracking { none, follow, heading };

  NavigateTab(NavigationController& nav, SavedPlaces& saved, NavigateOptions options = {})
      : nav_(nav), saved_(saved), options_(std::move(options)) {}
  ui::View body() override;

  // --- Pure rules, public for their tests ---
  static Tracking tracking(const NavCamera& camera);
  static std::string_view trackingSymbol(Tracking tracking);
  static double peekHeight(Phase phase) { return phase == Phase::guiding ? 104 : 96; }
  static NavSheetDetent restingDetent(Phase phase);
  // The camera after a phase change; none leaves it where it is.
  static std::optional<NavCamera> adoptedCamera(Phase phase, std::optional<Phase> previous,
                                                const std::vector<RoutePlan>& plans);
  // The camera recentre() sets from the current tracking.
  static NavCamera recentred(Tracking tracking, Phase phase);
  // The rectangle that shows every alternative with room for the sheet below; none when the
  // alternatives have no extent.
  static std::optional<MapRect> fittedRect(const std::vector<RoutePlan>& plans);
  // The alternative a tap at `tap` selects, given what `tolerance` metres a finger covers there;
  // none keeps the selection.
  static std::optional<int> tappedRoute(const std::vector<RoutePlan>& plans, int selected, Coordinate tap,
                                        double tolerance);
  // The routing server's host as written, or "the server".
  static std::string serverName(std::string_view url);
  // The steps after the one being driven: the first one's index and how many there are.
  static std::pair<std::size_t, std::size_t> comingUp(const RoutePlan& route, std::ptrdiff_t stepIndex);
  // What the map's camera binding reads for a camera, given the user's last position.
  static platform::ui::MapCamera mapCamera(const NavCamera& camera,
                                           const std::optional<platform::location::Location>& location);

 private:
  // Screen composition.
  ui::View map();
  std::vector<ui::View> mapLayers();
  ui::View topOverlay();
  ui::View controlButton(std::string symbol, std::string label, ui::Paint tint, std::function<void()> action);
  void recentre();
  void adoptCamera(Phase phase, std::optional<Phase> previous);
  void selectRoute(const ui::MapTap& tap);
  void pick(const NavPlace& place);
  void startChoosing(SavedPlaces::Kind kind);
  // Keeps `place` as Home or Work; a store that failed is told in an alert (as are the voice
  // switch's and the recent places' that failed).
  void keep(std::optional<NavPlace> place, SavedPlaces::Kind kind);

  // Sheet header and content.
  ui::View sheetHeader();
  ui::View sheetContent();
  ui::View searchField();
  ui::View destinationHeader();

  // Idle panel.
  ui::View idleContent();
  ui::View savedTiles();
  ui::View savedTile(SavedPlaces::Kind kind);
  ui::View recentsList();
  ui::View resultsList();
  ui::View placeList(const std::vector<NavPlace>& places, const std::string& symbol);
  ui::View placeRow(const NavPlace& place, const std::string& symbol);

  // Preview panel.
  ui::View previewContent();
  ui::View goButton();
  ui::View routeCard(const RoutePlan& plan, int index);

  // Guiding panel.
  ui::View tripBar();
  ui::View endButton();
  ui::View guidingContent();

  NavigationController& nav_;
  SavedPlaces& saved_;
  NavigateOptions options_;
  NavCamera camera_;
  NavSheetDetent detent_ = NavSheetDetent::peek;
  std::string query_;
  bool searchFocused_ = false;
  std::optional<SavedPlaces::Kind> settingKind_;
  bool showSettings_ = false;
  std::optional<std::string> saveFailure_;  // why a change was not kept (a saved place, the voice)
  double dragOffset_ = 0;
  double available_ = NavSheet::defaultAvailable;
  // The points of the lines the last render drew, by plan id.
  std::map<std::string, ui::SharedPoints> routeLines_;
};

// A notice card: a symbol and a text in the tint, with an optional text button.
struct NavNoticeAction {
  std::string title;
  std::function<void()> run;
};
ui::View navNotice(std::string text, std::string symbol, ui::Color tint,
                   std::optional<NavNoticeAction> action = std::nullopt);
// A small capsule tag in a tint.
ui::View navTag(std::string text, ui::Color tint);

}  // namespace larkspire::car
