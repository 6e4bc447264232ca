/*
 * Turns the navigation session's phase and a little screen state into a map, its layers and the
 * controls above it. Static functions decide the camera, the sheet's resting height, which route a
 * tap means and which steps come next, from their arguments alone. The member functions feed them
 * from nav_ and camera_ on each render or event and store what they return. Gestures and buttons
 * either change that screen state or call the session, and a new phase comes back through the
 * change handlers in body(), which reframe the map and move the sheet.
 */
#include "LarkspireCar/Navigate/NavigateTab.h"

#include "LarkspireCar/Design/Theme.h"
#include "LarkspireCar/Navigate/TurnBanner.h"
#include "LarkspireCar/Navigation/Geo.h"
#include "LarkspireCar/Navigation/NavServerSettings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>

namespace larkspire::car {

namespace {

constexpr double kEarthCircumference = 40075016.686;  // metres at the equator
// The shape of the phone's map, for turning a rectangle into a viewing distance.
constexpr double kMapAspect = 852.0 / 393.0;
constexpr double kFollowDistance = 1500;  // metres: the view while following the user

// Projects to Web Mercator scaled to 0 to 1, with y growing southwards, so latitude 0 and
// longitude 0 give (0.5, 0.5). The clamp is the latitude at which y reaches 0 or 1; beyond it y
// leaves the square and runs off to infinity at the poles.
std::pair<double, double> mercator(Coordinate c) {
  const double lat = std::clamp(c.latitude, -85.05112878, 85.05112878) * std::numbers::pi / 180;
  return {(c.longitude + 180) / 360, (1 - std::log(std::tan(lat) + 1 / std::cos(lat)) / std::numbers::pi) / 2};
}

ui::Coordinate fromMercator(double x, double y) {
  return {std::atan(std::sinh(std::numbers::pi * (1 - 2 * y))) * 180 / std::numbers::pi, x * 360 - 180};
}

ui::Coordinate uiCoordinate(Coordinate c) { return {c.latitude, c.longitude}; }

}  // namespace

// ----- Pure rules -----

bool NavigateOptions::isTileTemplate(std::string_view url) {
  const bool http = url.starts_with("http://"), https = url.starts_with("https://");
  if (!http && !https) return false;
  const std::string_view rest = url.substr(http ? 7 : 8);
  // Refuses a missing host, as well as one that starts with a placeholder, which would leave the
  // server's name to be filled in.
  if (rest.empty() || rest.front() == '/' || rest.front() == '{') return false;
  // The cast matters where char is signed: bytes of 0x80 and up would be negative and count as
  // control characters. As written, they pass.
  for (char ch : url)
    if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7f || ch == '"' || ch == '\'' || ch == '<' || ch == '>' ||
        ch == '\\')
      return false;
  return url.find("{z}") != std::string_view::npos && url.find("{x}") != std::string_view::npos &&
         url.find("{y}") != std::string_view::npos;
}

std::string NavigateOptions::storedTileURL(const platform::UserDefaults& defaults) {
  auto url = defaults.string(tileURLKey);
  // The stored text is checked on each read, so a value that is absent or not a template comes out
  // as the empty string.
  return url && isTileTemplate(*url) ? *url : std::string();
}

NavigateTab::Tracking NavigateTab::tracking(const NavCamera& camera) {
  switch (camera.mode) {
    case NavCamera::Mode::heading: return Tracking::heading;
    case NavCamera::Mode::follow: return Tracking::follow;
    case NavCamera::Mode::rect:
    case NavCamera::Mode::free: return Tracking::none;
  }
  return Tracking::none;
}

std::string_view NavigateTab::trackingSymbol(Tracking tracking) {
  switch (tracking) {
    case Tracking::none: return "location";
    case Tracking::follow: return "location.fill";
    case Tracking::heading: return "location.north.line.fill";
  }
  return "location";
}

// Routing and preview have a panel to read, so the sheet rests half open; idle and guiding leave
// the room to the map.
NavSheetDetent NavigateTab::restingDetent(Phase phase) {
  return phase == Phase::routing || phase == Phase::preview ? NavSheetDetent::half : NavSheetDetent::peek;
}

std::optional<NavCamera> NavigateTab::adoptedCamera(Phase phase, std::optional<Phase> previous,
                                                    const std::vector<RoutePlan>& plans) {
  switch (phase) {
    case Phase::idle:
      // Only a trip that has just ended brings the map back to the user. With no previous phase,
      // as when the tab appears, an idle map stays where it was moved.
      if (previous && *previous != Phase::idle) return NavCamera::following(false);
      return std::nullopt;
    // The camera stays put while routes are computed, since there is nothing to fit until the
    // preview.
    case Phase::routing: return std::nullopt;
    case Phase::preview:
      if (auto rect = fittedRect(plans)) return NavCamera{NavCamera::Mode::rect, *rect, {}};
      return std::nullopt;
    case Phase::guiding: return NavCamera::following(true);
  }
  return std::nullopt;
}

// A cycle for the recentre button: a map that tracks nothing starts to follow, heading up if
// guiding and north up otherwise, and further presses alternate between the two. It never leads
// back to no tracking; a moved map or a fitted rectangle does that.
NavCamera NavigateTab::recentred(Tracking tracking, Phase phase) {
  switch (tracking) {
    case Tracking::none: return NavCamera::following(phase == Phase::guiding);
    case Tracking::follow: return NavCamera::following(true);
    case Tracking::heading: return NavCamera::following(false);
  }
  return NavCamera::following(false);
}

std::optional<MapRect> NavigateTab::fittedRect(const std::vector<RoutePlan>& plans) {
  // The bounds start inside out, the minima at plus and the maxima at minus infinity, so the first
  // usable point sets all four.
  double minX = std::numeric_limits<double>::infinity(), minY = minX;
  double maxX = -minX, maxY = -minX;
  bool any = false;
  for (const RoutePlan& plan : plans) {
    if (plan.polyline.size() < 2) continue;
    for (Coordinate c : plan.polyline) {
      // One infinite longitude would stretch the rectangle without bound, so such a point is left
      // out and the rest of its line still counts.
      if (!std::isfinite(c.latitude) || !std::isfinite(c.longitude)) continue;
      auto [x, y] = mercator(c);
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
      any = true;
    }
  }
  if (!any) return std::nullopt;
  const double w = maxX - minX, h = maxY - minY;
  // A line running exactly north to south or east to west has no extent in one direction and also
  // gives none, which leaves the camera as it is.
  if (!(w > 0) || !(h > 0)) return std::nullopt;
  // Adds 15% of the width on either side, 20% of the height above and a full height below, where
  // the sheet lies. Routes from y = 0.40 to 0.50 give a rectangle from 0.38 to 0.60, so they end
  // up in its upper part.
  return MapRect{minX - 0.15 * w, minY - 0.2 * h, w * 1.3, h * 2.2};
}

std::optional<int> NavigateTab::tappedRoute(const std::vector<RoutePlan>& plans, int selected, Coordinate tap,
                                            double tolerance) {
  std::optional<int> nearestIndex;
  double nearestDistance = 0;
  std::optional<double> selectedDistance;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const auto& line = plans[i].polyline;
    auto hit = Geo::nearest(tap, line, {0, static_cast<std::ptrdiff_t>(line.size())});
    if (!hit || !std::isfinite(hit->distance)) continue;
    if (static_cast<int>(i) == selected) selectedDistance = hit->distance;
    // The strict comparison keeps the earlier plan when two are equally near, as on a stretch they
    // share.
    if (!nearestIndex || hit->distance < nearestDistance) {
      nearestIndex = static_cast<int>(i);
      nearestDistance = hit->distance;
    }
  }
  // Written as a negation so that a tolerance that is not a number selects nothing.
  if (!nearestIndex || !(nearestDistance <= tolerance)) return std::nullopt;
  if (*nearestIndex == selected) return std::nullopt;
  // Where routes run together, a tap must favour the other one clearly, by at least a quarter of
  // the tolerance. With 40 m, an alternative 5 m away does not replace a selected route 12 m away
  // (7 is under 10) but does replace one 20 m away.
  if (selectedDistance && *selectedDistance - nearestDistance < tolerance / 4) return std::nullopt;
  return nearestIndex;
}

std::string NavigateTab::serverName(std::string_view url) {
  const std::string fallback = "the server";
  // scheme ":" "//" authority, RFC 3986: a letter, then letters, digits, "+", "-" or ".".
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url.front()))) return fallback;
  for (char ch : url)
    if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7f) return fallback;
  std::size_t colon = 0;
  while (colon < url.size() && (std::isalnum(static_cast<unsigned char>(url[colon])) || url[colon] == '+' ||
                                url[colon] == '-' || url[colon] == '.'))
    ++colon;
  // A colon was found before the end, so substr(colon + 1) cannot start past it and throw, and a
  // match of both slashes makes colon + 3 valid below.
  if (colon >= url.size() || url[colon] != ':' || url.substr(colon + 1, 2) != "//") return fallback;
  std::string_view authority = url.substr(colon + 3);
  // The path has to go before the search for "@", because one in the path would otherwise be taken
  // for the end of the user information. The authority me@maps:8080 comes out as maps.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority;
  // A bracketed IPv6 address has colons of its own, so it is cut after the bracket: [::1]:8002
  // gives [::1], where a cut at the first colon would leave only "[".
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return fallback;
    host = host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return host.empty() ? fallback : std::string(host);
}

// A negative index means no step is being driven yet, so all of them are to come. With 5 steps,
// index 1 gives {2, 3} and index 4 gives {5, 0}, so the first number may equal the size and must
// not be used when the count is 0.
std::pair<std::size_t, std::size_t> NavigateTab::comingUp(const RoutePlan& route, std::ptrdiff_t stepIndex) {
  const std::size_t next = stepIndex < 0 ? 0 : static_cast<std::size_t>(stepIndex) + 1;
  if (next >= route.steps.size()) return {route.steps.size(), 0};
  return {next, route.steps.size() - next};
}

ui::MapCamera NavigateTab::mapCamera(const NavCamera& camera,
                                     const std::optional<platform::location::Location>& location) {
  switch (camera.mode) {
    case NavCamera::Mode::free: return camera.free;
    case NavCamera::Mode::rect: {
      const MapRect& r = camera.rect;
      // The middle is taken in projected units, since Mercator stretches with latitude and the
      // mean of two latitudes would not lie at the middle of the rectangle.
      ui::Coordinate centre = fromMercator(r.x + r.width / 2, r.y + r.height / 2);
      // Mercator units shrink on the ground with the cosine of the latitude: at 60 degrees the
      // whole width is about 20,000 km instead of 40,000. The floor keeps the distance from
      // falling to nothing near the poles.
      const double metresPerUnit =
          kEarthCircumference * std::max(0.01, std::cos(centre.latitude * std::numbers::pi / 180));
      // The distance is a height, so the width is first converted to the height the screen shows
      // along with it, and the larger one wins. A rectangle 0.002 wide and 0.001 high needs 0.002
      // * 2.17, so its width decides: about 87 km at 60 degrees.
      return {centre, std::max(r.height, r.width * kMapAspect) * metresPerUnit, 0, 0};
    }
    case NavCamera::Mode::follow:
    case NavCamera::Mode::heading: {
      ui::MapCamera c;
      c.distance = kFollowDistance;
      // Without a location the centre keeps its default, and without a usable course, which means
      // zero or more and finite, the heading does.
      if (location) {
        c.center = uiCoordinate(location->coordinate);
        if (camera.mode == NavCamera::Mode::heading && location->course >= 0 && std::isfinite(location->course))
          c.heading = location->course;
      }
      return c;
    }
  }
  return {};
}

// ----- The screen -----

ui::View NavigateTab::body() {
  const Phase phase = nav_.phase();
  ui::View sheet = NavSheet{ui::bind(detent_), peekHeight(phase), sheetHeader(), sheetContent(),
                            ui::bind(dragOffset_), ui::bind(available_)};
  // The sheet's detents measure the whole screen, but it lies below the banner and the buttons:
  // at full it reaches up to them, so they stay in view and nothing lies over its header (the
  // search field's clear button, the trip bar's End).
  return ui::ZStack({
                        map(),
                        ui::VStack(ui::Align::center, 0, {topOverlay(), sheet.padding(ui::Edge::horizontal, 8)})
                            .accessibilityIdentifier("drag-space"),
                    })
      .sheet(ui::bind(showSettings_),
             [&nav = nav_] { return ui::make<NavServerSettingsSheet>(nav.settings(), nav); })
      .alert<std::string>(
          "Couldn't Save",
          ui::Binding<std::optional<std::string>>(
              [this] { return saveFailure_ ? saveFailure_ : nav_.recentsFailure(); },
              [this](std::optional<std::string> value) {
                saveFailure_ = std::move(value);
                // The getter falls back to the session's failure, so closing the alert has to
                // dismiss that one too, or the binding would go on returning it.
                if (!saveFailure_) nav_.dismissRecentsFailure();
              }),
          [](const std::string&) { return std::vector<ui::View>{ui::Button("OK", ui::Role::cancel)}; },
          [](const std::string& failure) { return ui::View(ui::Text(failure)); })
      .onAppear([this] {
        // Paired with releaseLocation() in onDisappear; keep the two together.
        nav_.requestLocation();
        // Passing no previous phase keeps an idle map where it was, but a preview is fitted again
        // and guiding returns to heading up, even if the map had been moved.
        adoptCamera(nav_.phase(), std::nullopt);
        detent_ = restingDetent(nav_.phase());
      })
      .onDisappear([this] { nav_.releaseLocation(); })
      .onChange<Phase>(phase,
                       [this](const Phase& old, const Phase& now) {
                         adoptCamera(now, old);
                         // While someone is typing, the sheet is at full height for the results,
                         // and a phase change must not pull it down.
                         if (!searchFocused_) detent_ = restingDetent(now);
                       })
      .onChange<bool>(searchFocused_,
                      [this](const bool&, const bool& now) {
                        // Losing the focus moves nothing here: pick() or the next phase change
                        // sets the height.
                        if (now) detent_ = NavSheetDetent::full;
                      })
      .onChange<std::string>(query_, [this](const std::string&, const std::string& now) { nav_.search(now); })
      .accessibilityIdentifier("navigate-tab");
}

void NavigateTab::adoptCamera(Phase phase, std::optional<Phase> previous) {
  if (auto next = adoptedCamera(phase, previous, nav_.plans())) camera_ = *next;
}

void NavigateTab::recentre() { camera_ = recentred(tracking(camera_), nav_.phase()); }

ui::View NavigateTab::map() {
  const std::string follow = camera_.mode == NavCamera::Mode::heading  ? "userHeading"
                             : camera_.mode == NavCamera::Mode::follow ? (nav_.location() ? "userLocation" : "automatic")
                                                                       : "none";
  // The getter derives the camera from the latest location each time it is read. A write from the
  // map switches to free mode, which ends the tracking until the recentre button, a new phase or a
  // return to the tab sets another mode.
  ui::Binding<ui::MapCamera> binding(
      [this] { return mapCamera(camera_, nav_.location()); },
      [this](ui::MapCamera moved) { camera_ = NavCamera{NavCamera::Mode::free, {}, moved}; });
  ui::View view = ui::Map(binding, mapLayers(), follow)
                      .onMapTap(std::function<void(const ui::MapTap&)>([this](const ui::MapTap& tap) { selectRoute(tap); }))
                      .mapStyle("standard")
                      .mapTiles(options_.tileURL)
                      .ignoresSafeArea()
                      .accessibilityIdentifier("navigate-map");
  return view;
}

std::vector<ui::View> NavigateTab::mapLayers() {
  std::vector<ui::View> layers;
  if (const auto& fix = nav_.location()) {
    const double course = fix->course;
    layers.push_back(ui::UserAnnotation(uiCoordinate(fix->coordinate),
                                        course >= 0 && std::isfinite(course) ? std::optional<double>(course) : std::nullopt)
                         .id("user"));
  } else {
    layers.push_back(ui::UserAnnotation());
  }
  // A plan's line is written once and drawn from then on from the same points, however many
  // renders (a fix each) show it.
  std::map<std::string, ui::SharedPoints> drawn;
  auto line = [&](const RoutePlan& plan) {
    const std::string key = plan.id.uuidString();
    // The subscript inserts an empty pointer for a new key, so the casing and the line of one plan
    // share what the first of the two calls finds or builds.
    ui::SharedPoints& points = drawn[key];
    if (!points) {
      // The lookup is by id alone, so a plan whose points change must also get a new id, or the
      // old line stays on the map.
      if (auto kept = routeLines_.find(key); kept != routeLines_.end()) {
        points = kept->second;
      } else {
        std::vector<ui::Coordinate> coordinates;
        coordinates.reserve(plan.polyline.size());
        for (Coordinate c : plan.polyline) coordinates.push_back(uiCoordinate(c));
        points = std::make_shared<const std::vector<ui::Coordinate>>(std::move(coordinates));
      }
    }
    return ui::MapPolyline(points).lineCap("round");
  };
  auto guided = [&](const RoutePlan& plan, const std::string& key) {
    // The casing goes in first and is 10 wide against 6, which leaves a dark edge of 2 on either
    // side of the line.
    layers.push_back(line(plan).stroke(ui::Color::black.withOpacity(0.35), 10).id(key + "-casing"));
    layers.push_back(line(plan).stroke(Theme::pink(), 6).id(key));
  };
  const Phase phase = nav_.phase();
  if (phase == Phase::guiding && nav_.route()) {
    // The fixed id keeps the guided line the same layer when a reroute replaces the plan; the
    // points are still looked up by the plan's own id.
    guided(*nav_.route(), "route");
  } else if (phase == Phase::preview) {
    const auto& plans = nav_.plans();
    // The alternatives go in ahead of the selected route, which is then drawn over them where they
    // overlap.
    for (std::size_t i = 0; i < plans.size(); ++i)
      if (static_cast<int>(i) != nav_.selectedPlan())
        layers.push_back(line(plans[i]).stroke(ui::Color::gray.withOpacity(0.7), 6).id(plans[i].id.uuidString()));
    if (const RoutePlan* selected = nav_.selectedRoute()) guided(*selected, selected->id.uuidString());
  }
  if (const auto& destination = nav_.destination())
    layers.push_back(ui::Marker(destination->name, "flag.checkered", uiCoordinate(destination->coordinate()))
                         .tint(Theme::pink()));
  // Must follow the last call to line(), which fills the map moved from here. Plans not drawn in
  // this render drop out, so the cache does not grow with each reroute.
  routeLines_ = std::move(drawn);
  return layers;
}

void NavigateTab::selectRoute(const ui::MapTap& tap) {
  if (nav_.phase() != Phase::preview || nav_.plans().size() < 2 || !tap.right) return;
  const Coordinate at{tap.at.latitude, tap.at.longitude};
  // The distance on the ground between the tap and the point given to its right, so the tolerance
  // in metres grows as the map is zoomed out.
  const double tolerance = Geo::distance(at, {tap.right->latitude, tap.right->longitude});
  if (auto index = tappedRoute(nav_.plans(), nav_.selectedPlan(), at, tolerance)) nav_.selectPlan(*index);
}

ui::View NavigateTab::controlButton(std::string symbol, std::string label, ui::Paint tint,
                                    std::function<void()> action) {
  return ui::Button(ui::Image(std::move(symbol))
                        .font(ui::Font::system(16, ui::Weight::semibold))
                        .foregroundStyle(std::move(tint))
                        .frame(44, 44),
                    std::move(action))
      .buttonStyle("plain")
      .background(ui::Circle().fill(ui::Paint::glass))
      .clipShape(ui::Circle())
      .accessibilityLabel(std::move(label));
}

ui::View NavigateTab::topOverlay() {
  const Phase phase = nav_.phase();
  const Tracking now = tracking(camera_);
  std::vector<ui::View> buttons{
      controlButton("gearshape.fill", "Routing settings", ui::Paint::primary, [this] { showSettings_ = true; }),
      controlButton(std::string(trackingSymbol(now)), "Recentre",
                    now == Tracking::none ? ui::Paint::primary : ui::Paint(Theme::info()), [this] { recentre(); }),
  };
  if (phase == Phase::guiding) {
    // This value picks the symbol and label only. The action reads the setting again when pressed,
    // so it flips the current one, and it puts the outcome in saveFailure_, where a failure opens
    // the alert and a success clears an earlier message.
    const bool voice = nav_.settings().voiceEnabled();
    buttons.push_back(controlButton(voice ? "speaker.wave.2.fill" : "speaker.slash.fill",
                                    voice ? "Mute directions" : "Unmute directions", ui::Paint::primary,
                                    [this] { saveFailure_ = nav_.settings().setVoiceEnabled(!nav_.settings().voiceEnabled()); }));
  }
  std::vector<ui::View> items;
  // Guiding can begin before there is any guidance to show; until then only the buttons are drawn.
  if (phase == Phase::guiding && nav_.guidance()) {
    const auto& destination = nav_.destination();
    items.push_back(ui::View(TurnBanner{*nav_.guidance(), destination ? destination->name : "destination",
                                        nav_.isRerouting()})
                        .transition("move(edge: top).combined(with: opacity)"));
  }
  items.push_back(ui::HStack({ui::Spacer(), ui::VStack(ui::Align::center, 10, std::move(buttons))}));
  return ui::VStack(ui::Align::center, 10, std::move(items))
      .padding(ui::Edge::horizontal, 12)
      .padding(ui::Edge::top, 4)
      .frame(ui::Frame{.maxWidth = ui::infinity, .alignment = ui::Align::top})
      .animation(Theme::spring().describe())
      .accessibilityIdentifier("navigate-overlay");
}

void NavigateTab::pick(const NavPlace& place) {
  query_.clear();  // the query's change handler clears the results
  // The focus has to go before the trip's phase changes, because the handler in body() leaves the
  // sheet alone while the search has it.
  searchFocused_ = false;
  if (!settingKind_) {
    detent_ = NavSheetDetent::half;
    // The task keeps a copy of the place, as the caller's reference may end before the preview
    // does. It refers to the session and not to the tab, so the session must outlive it.
    ui::spawn([&nav = nav_, place]() -> platform::Async<void> { co_await nav.preview(place); });
    return;
  }
  keep(place, *settingKind_);
  // Cleared whether or not the store worked, so the next place picked is previewed instead of
  // saved. It has to come after keep(), which reads the kind.
  settingKind_.reset();
  detent_ = NavSheetDetent::peek;
}

void NavigateTab::keep(std::optional<NavPlace> place, SavedPlaces::Kind kind) {
  // Only a failure is written, so a store that works does not wipe out a message still waiting to
  // be shown.
  if (auto failure = saved_.set(std::move(place), kind)) saveFailure_ = std::move(failure);
}

void NavigateTab::startChoosing(SavedPlaces::Kind kind) {
  // Makes the next pick() save the place under this kind instead of previewing a trip. Setting the
  // focus then raises the sheet to full height through the handler in body().
  settingKind_ = kind;
  searchFocused_ = true;
}

}  // namespace larkspire::car
