// The sheet's header and content by phase: the search field and idle panel, the destination
// header and preview panel, the trip bar and guiding panel.
#include "LarkspireCar/Design/Theme.h"
#include "LarkspireCar/Navigate/NavigateTab.h"
#include "LarkspireCar/Navigate/TurnBanner.h"
#include "LarkspireCar/Navigation/RouteFormat.h"
#include "LarkspireKit/Text.h"
#include "platform/ui/LazyStack.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <functional>

namespace larkspire::car {

// The one tint colours the symbol, the action's title and the card. The action is optional, and
// without it the column holds just the text, so no blank row is left below. The trailing spacer
// takes up the spare width and keeps the text beside its symbol.
ui::View navNotice(std::string text, std::string symbol, ui::Color tint, std::optional<NavNoticeAction> action) {
  std::vector<ui::View> column{ui::Text(std::move(text)).font(ui::Font::footnote)};
  if (action)
    column.push_back(ui::Button(action->title, action->run)
                         .buttonStyle("plain")
                         .font(ui::Font::footnote)
                         .weight(ui::Weight::semibold)
                         .foregroundStyle(tint));
  return glassCard(ui::HStack(ui::Align::top, 10,
                              {ui::Image(std::move(symbol)).foregroundStyle(tint),
                               ui::VStack(ui::Align::leading, 6, std::move(column)), ui::Spacer(0)}),
                   Theme::radiusTile, tint);
}

// The capsule is filled with the text's own tint at 14 percent, so a caller picks one colour and
// the two stay matched.
ui::View navTag(std::string text, ui::Color tint) {
  return ui::Text(std::move(text))
      .font(ui::Font::system(10, ui::Weight::semibold))
      .foregroundStyle(tint)
      .padding(ui::Edge::horizontal, 6)
      .padding(ui::Edge::vertical, 2)
      .background(ui::Capsule().fill(tint.withOpacity(0.14)));
}

namespace {

// Entries of a card list: a divider indented 40 points before every entry but the first.
ui::View dividedList(std::vector<ui::View> rows) {
  // The rows are taken by value and moved into the new list, where three rows become five entries.
  // An empty list would still draw an empty card, so recentsList() and resultsList() check for
  // places before they come here.
  std::vector<ui::View> entries;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) entries.push_back(ui::Divider().padding(ui::Edge::leading, 40));
    entries.push_back(std::move(rows[i]));
  }
  return glassCard(ui::VStack(ui::Align::center, 0, std::move(entries)), Theme::radiusCard);
}

// The height a step row not built stands for: two lines and their padding, and the divider.
constexpr double kStepRowHeight = 53;

// A card of route steps `first`, `first + 1`... of the plan `steps` finds, `count` of them, laid
// out lazily: a route has as many steps as its server gives (thousands on a long drive), and
// only the rows near those in view are built, so a fix that changes no step costs a render what
// a screenful of rows does. The step at `highlighted` is drawn in the tint. Rows are built while
// the session keeps the plan; once it has gone (a new preview, a reroute) they are empty until
// the next render names the new one.
ui::View stepList(std::function<const std::vector<RouteStep>*()> steps, std::size_t first, std::size_t count,
                  std::optional<std::size_t> highlighted = std::nullopt) {
  // Translates a row number into a step of the plan: with `first` at 4, row 2 is step 6. The plan
  // is looked up again on each call and no pointer is kept between calls, since the session may
  // have replaced the plan since the render. A missing plan, or one too short for the index, gives
  // null, which the id and row builders below both handle.
  auto step = [steps = std::move(steps), first](std::size_t i) -> const RouteStep* {
    const std::vector<RouteStep>* all = steps();
    return all && first + i < all->size() ? &(*all)[first + i] : nullptr;
  };
  ui::LazyRows rows;
  rows.count = count;
  rows.estimatedHeight = kStepRowHeight;
  // A row is identified by its step and not by its position. When `first` moves on by one during
  // guidance, the step that was row 1 becomes row 0 and keeps its id.
  rows.id = [step](std::size_t i) {
    const RouteStep* s = step(i);
    return s ? s->id.uuidString() : std::string();
  };
  rows.row = [step, first, highlighted](std::size_t i) -> ui::View {
    const RouteStep* s = step(i);
    if (!s) return {};
    // The highlight is an index into the plan, so it is compared with `first + i` and not with the
    // row number. An empty optional equals no index, so a list built without a highlight tints
    // nothing.
    ui::View row(StepRow{*s, highlighted == first + i});
    // The divider is part of the row it precedes, because the lazy list counts one row per step
    // and has no separate entries for dividers. The test is on the row number, so a list that
    // starts in the middle of a plan has no divider at its top either.
    if (i == 0) return row;
    return ui::VStack(ui::Align::center, 0, {ui::Divider().padding(ui::Edge::leading, 40), row});
  };
  return glassCard(ui::LazyVStack(ui::Align::center, 0, std::move(rows)).accessibilityIdentifier("route-steps"),
                   Theme::radiusCard);
}

}  // namespace

// ----- Header and content switch -----

ui::View NavigateTab::sheetHeader() {
  // Routing and preview share a header, so the destination and its cancel button stay in place
  // while the routes are being fetched. The empty view after the switch is reached by a value
  // outside the enumerators.
  switch (nav_.phase()) {
    case Phase::idle: return searchField();
    case Phase::routing:
    case Phase::preview: return destinationHeader();
    case Phase::guiding: return tripBar();
  }
  return {};
}

ui::View NavigateTab::sheetContent() {
  // Switches on the same phase as sheetHeader(), which keeps the two halves of the sheet matched.
  // A new phase has to be added to both; the one left out would fall through to the empty view.
  switch (nav_.phase()) {
    case Phase::idle: return idleContent();
    case Phase::routing:
    case Phase::preview: return previewContent();
    case Phase::guiding: return guidingContent();
  }
  return {};
}

ui::View NavigateTab::searchField() {
  // The same field serves two purposes: finding a destination, and finding the address for a saved
  // place while `settingKind_` names which one. The second changes the prompt and the leading
  // symbol.
  const bool choosing = settingKind_.has_value();
  std::string placeholder = "Where to?";
  if (choosing) {
    std::string title(SavedPlaces::title(*settingKind_));
    // std::tolower is undefined for negative values other than EOF, and a plain char may be
    // negative, hence the cast to unsigned char first. A title of "Home" would give the prompt
    // "Search for your home address".
    for (char& ch : title) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    placeholder = "Search for your " + title + " address";
  }
  ui::View leading = choosing ? ui::Image(std::string(SavedPlaces::symbol(*settingKind_))).foregroundStyle(Theme::pink())
                              : ui::Image("magnifyingglass").foregroundStyle(ui::Paint::secondary);
  // Choosing a saved place counts by itself, so the choice can be abandoned even with an empty,
  // unfocused field.
  const bool cancels = !query_.empty() || searchFocused_ || choosing;
  return ui::HStack(ui::Align::center, 10,
                    {
                        leading,
                        ui::TextField(placeholder, ui::bind(query_))
                            .focused(ui::bind(searchFocused_))
                            .textInputAutocapitalization("never")
                            .autocorrectionDisabled()
                            .attr("submitLabel", "search")
                            .accessibilityIdentifier("nav-search"),
                        ui::If(nav_.isSearching(), [] { return ui::ProgressView().controlSize("small"); }),
                        ui::If(cancels,
                               [this] {
                                 return ui::Button(ui::Image("xmark.circle.fill").foregroundStyle(ui::Paint::secondary),
                                                   [this] {
                                                     // Clears the three things that make the button show,
                                                     // so it disappears with the state it cancels. Were
                                                     // `settingKind_` left set, the field would go on
                                                     // prompting for an address. The sheet also drops to
                                                     // peek, whatever height it had.
                                                     query_.clear();
                                                     settingKind_.reset();
                                                     searchFocused_ = false;
                                                     detent_ = NavSheetDetent::peek;
                                                   })
                                     .buttonStyle("plain")
                                     .accessibilityLabel("Cancel search");
                               }),
                    })
      .padding(ui::Edge::horizontal, 14)
      .frame(ui::Frame{.height = 46})
      .background(ui::Paint::thinMaterial, ui::Capsule());
}

ui::View NavigateTab::destinationHeader() {
  const auto& destination = nav_.destination();
  // The progress text takes precedence while routing, even when the destination has a subtitle of
  // its own. With no destination the line is empty, and the name below falls back to a fixed word,
  // so the optional is not dereferenced.
  const std::string subtitle = nav_.phase() == Phase::routing ? std::string("Finding routes\u2026")
                               : destination                  ? destination->subtitle
                                                              : std::string();
  // The cross calls cancelPreview() in both phases that use this header, so it also serves while
  // routes are still being fetched. The fixed height of 46 equals that of the search field, so the
  // header keeps its size when one replaces the other.
  return ui::HStack(ui::Align::center, 12,
                    {
                        ui::Image("flag.checkered")
                            .font(ui::Font::body)
                            .weight(ui::Weight::semibold)
                            .foregroundStyle(Theme::pink())
                            .frame(34, 34)
                            .background(ui::Circle().fill(Theme::pinkSoft())),
                        ui::VStack(ui::Align::leading, 1,
                                   {ui::Text(destination ? destination->name : "Destination")
                                        .font(ui::Font::headline)
                                        .lineLimit(1),
                                    ui::Text(subtitle)
                                        .font(ui::Font::caption)
                                        .foregroundStyle(ui::Paint::secondary)
                                        .lineLimit(1)}),
                        ui::Spacer(8),
                        ui::Button(ui::Image("xmark")
                                       .font(ui::Font::footnote)
                                       .weight(ui::Weight::bold)
                                       .foregroundStyle(ui::Paint::secondary)
                                       .frame(30, 30)
                                       .background(ui::Circle().fill(ui::Paint::thinMaterial)),
                                   [this] { nav_.cancelPreview(); })
                            .buttonStyle("plain")
                            .accessibilityLabel("Cancel route"),
                    })
      .frame(ui::Frame{.height = 46});
}

// ----- Idle panel -----

ui::View NavigateTab::idleContent() {
  // The notices come first and the places after them. A notice does not hold back the lists, so
  // places can still be searched and picked while a setting is missing.
  std::vector<ui::View> items;
  const NavSettings& settings = nav_.settings();
  auto openSettings = [this] { showSettings_ = true; };
  // The two settings notices exclude each other: without a server the missing token is not
  // mentioned, as the server has to be set first. A public server raises no token notice. Both
  // buttons just set the flag that shows the settings.
  if (!settings.isConfigured()) {
    items.push_back(navNotice("Set a routing server first.", "exclamationmark.triangle.fill", Theme::warning(),
                              NavNoticeAction{"Routing settings", openSettings}));
  } else if (!settings.hasToken() && !settings.usesPublicServer()) {
    items.push_back(navNotice("No relay token saved. Your relay will refuse routes without one.", "key.fill",
                              Theme::warning(), NavNoticeAction{"Add token", openSettings}));
  }
  // The last error and the missing location source are tested independently of the settings, so up
  // to three notices can stand above the lists.
  if (const auto& error = nav_.lastError()) items.push_back(navNotice(*error, "xmark.octagon.fill", Theme::critical()));
  if (!options_.hasLocationSource)
    items.push_back(navNotice("No location source is set, so the map cannot show where you are or follow a "
                              "route. Start the app with --gpsd HOST:PORT or --location-replay FILE.",
                              "location.slash.fill", Theme::info()));
  // A query of nothing but spaces or line breaks counts as empty and keeps the recent places on
  // view, where the untrimmed text would have switched to a list of results.
  if (text::trimSpacesAndLineBreaks(query_).empty()) {
    // The tiles are left out while an address is being chosen for one of them. The recent places
    // stay, as they are candidates for that address too.
    if (!settingKind_) items.push_back(savedTiles());
    items.push_back(recentsList());
  } else {
    items.push_back(resultsList());
  }
  return ui::VStack(ui::Align::leading, 18, std::move(items)).padding(ui::Edge::top, 4);
}

ui::View NavigateTab::savedTiles() {
  std::vector<ui::View> tiles;
  // The id comes from the kind and not from the position, so a tile keeps its identity whether or
  // not its place is set.
  for (SavedPlaces::Kind kind : SavedPlaces::allCases)
    tiles.push_back(savedTile(kind).id(std::string(SavedPlaces::rawValue(kind))));
  return ui::HStack(ui::Align::center, 10, std::move(tiles));
}

ui::View NavigateTab::savedTile(SavedPlaces::Kind kind) {
  // Read for drawing: the name or "Set" in the label, and whether the tile gets a menu. The tap
  // handler below does not use this value.
  const auto& place = saved_.place(kind);
  const std::string title(SavedPlaces::title(kind));
  ui::View label = glassCard(
      ui::HStack(ui::Align::center, 10,
                 {
                     ui::Image(std::string(SavedPlaces::symbol(kind)))
                         .font(ui::Font::body)
                         .weight(ui::Weight::semibold)
                         .foregroundStyle(Theme::pink())
                         .frame(34, 34)
                         .background(ui::Circle().fill(Theme::pinkSoft())),
                     ui::VStack(ui::Align::leading, 1,
                                {ui::Text(title).font(ui::Font::subheadline).weight(ui::Weight::semibold),
                                 ui::Text(place ? place->name : "Set")
                                     .font(ui::Font::caption)
                                     .foregroundStyle(ui::Paint::secondary)
                                     .lineLimit(1)}),
                     ui::Spacer(0),
                 }),
      Theme::radiusTile);
  // The tap looks the place up again instead of relying on what the render saw. If the place was
  // removed in between, the tap starts choosing a new one and does not pick the old one.
  ui::View tile = ui::Button(label, [this, kind] {
                    if (const auto& stored = saved_.place(kind)) {
                      pick(*stored);
                    } else {
                      startChoosing(kind);
                    }
                  }).buttonStyle("plain");
  // A tile with no place needs no menu: there is nothing to remove, and its tap already starts the
  // choosing that "Change" offers on a filled one.
  if (!place) return tile;
  // Removing goes through the same keep() as storing a place from a row's menu, with no place
  // given for the kind.
  return tile.contextMenu({
      ui::Button(ui::Label("Change " + title, "pencil"), [this, kind] { startChoosing(kind); }),
      ui::Button(ui::Label("Remove " + title, "trash"), ui::Role::destructive,
                 [this, kind] { keep(std::nullopt, kind); }),
  });
}

ui::View NavigateTab::recentsList() {
  // Returning early leaves out the caption and the Clear button as well, not just the card.
  if (nav_.recents().empty()) return {};
  return ui::VStack(ui::Align::leading, 8,
                    {
                        ui::HStack({
                            sectionCaption(ui::Text("Recent")),
                            ui::Spacer(),
                            ui::If(!settingKind_,
                                   [this] {
                                     // Offered outside the choosing of a saved place, when the
                                     // recent places are not being used as candidates. The result
                                     // of forgetRecents() is kept in `saveFailure_`, so a failure
                                     // to store the cleared list is not dropped here.
                                     return ui::Button("Clear", [this] { saveFailure_ = nav_.forgetRecents(); })
                                         .buttonStyle("plain")
                                         .font(ui::Font::caption)
                                         .weight(ui::Weight::semibold)
                                         .foregroundStyle(Theme::pink());
                                   }),
                        }),
                        placeList(nav_.recents(), "clock.arrow.circlepath"),
                    });
}

ui::View NavigateTab::resultsList() {
  std::vector<ui::View> items{sectionCaption(ui::Text("Results"))};
  // Rows win over the three texts: while results() holds a place, neither a running search nor a
  // problem is mentioned in this list, and the search field's spinner is the sign of a search in
  // progress.
  if (nav_.results().empty()) {
    // The order gives a running search precedence over a reported problem, and "No matches" is
    // claimed when neither applies. A problem is therefore not mistaken for an empty answer.
    const std::string text = nav_.isSearching()      ? std::string("Searching\u2026")
                             : nav_.searchProblem()  ? *nav_.searchProblem()
                                                     : std::string("No matches");
    items.push_back(ui::Text(text)
                        .font(ui::Font::subheadline)
                        .foregroundStyle(ui::Paint::secondary)
                        .padding(ui::Edge::vertical, 8));
  } else {
    items.push_back(placeList(nav_.results(), "mappin.circle.fill"));
  }
  return ui::VStack(ui::Align::leading, 8, std::move(items));
}

ui::View NavigateTab::placeList(const std::vector<NavPlace>& places, const std::string& symbol) {
  std::vector<ui::View> rows;
  // A row's identity is the place's own id, so it follows the place when the list is reordered, as
  // a position would not.
  for (const NavPlace& place : places) rows.push_back(placeRow(place, symbol).id(place.id()));
  return dividedList(std::move(rows));
}

ui::View NavigateTab::placeRow(const NavPlace& place, const std::string& symbol) {
  std::vector<ui::View> column{
      ui::Text(place.name).font(ui::Font::subheadline).weight(ui::Weight::medium).lineLimit(1)};
  // An empty subtitle adds no line, so the name is centred against the symbol by itself.
  if (!place.subtitle.empty())
    column.push_back(ui::Text(place.subtitle).font(ui::Font::caption).foregroundStyle(ui::Paint::secondary).lineLimit(1));
  ui::View label = ui::HStack(ui::Align::center, 12,
                              {ui::Image(symbol).font(ui::Font::body).foregroundStyle(Theme::pink()).frame(ui::Frame{.width = 28}),
                               ui::VStack(ui::Align::leading, 2, std::move(column)), ui::Spacer(0)})
                       .padding(ui::Edge::vertical, 10)
                       .contentShape(ui::Rectangle());
  std::vector<ui::View> menu;
  // Each entry captures a copy of the place. `place` refers into the session's recents or results,
  // and that list may have been replaced by the time the menu or the row is tapped. The row's own
  // handler below copies it for the same reason.
  for (SavedPlaces::Kind kind : SavedPlaces::allCases)
    menu.push_back(ui::Button(ui::Label("Set as " + std::string(SavedPlaces::title(kind)),
                                        std::string(SavedPlaces::symbol(kind))),
                              [this, place, kind] { keep(place, kind); }));
  return ui::Button(label, [this, place] { pick(place); }).buttonStyle("plain").contextMenu(std::move(menu));
}

// ----- Preview panel -----

ui::View NavigateTab::previewContent() {
  std::vector<ui::View> items;
  // While routing, the panel is just the progress line, which names the server being asked. The Go
  // button, the cards and the steps wait for the next phase.
  if (nav_.phase() == Phase::routing) {
    items.push_back(ui::HStack(ui::Align::center, 10,
                               {ui::ProgressView(),
                                ui::Text("Asking " + serverName(nav_.settings().valhallaURL()) + " for routes\u2026")
                                    .font(ui::Font::subheadline)
                                    .foregroundStyle(ui::Paint::secondary)})
                        .frame(ui::Frame{.maxWidth = ui::infinity})
                        .padding(ui::Edge::vertical, 24));
  } else {
    items.push_back(goButton());
    const auto& plans = nav_.plans();
    std::vector<ui::View> cards;
    // A card is identified by its plan's id but is handed its position, because selecting works by
    // index into plans().
    for (std::size_t i = 0; i < plans.size(); ++i)
      cards.push_back(routeCard(plans[i], static_cast<int>(i)).id(plans[i].id.uuidString()));
    // The note explains a lone card. It is tied to exactly one plan, so an empty list, which
    // leaves Go disabled, does not claim that a route was found.
    if (plans.size() == 1)
      cards.push_back(ui::Text("Only one route: the server found no genuinely different road.")
                          .font(ui::Font::caption)
                          .foregroundStyle(ui::Paint::tertiary)
                          .frame(ui::Frame{.maxWidth = ui::infinity, .alignment = ui::Align::leading}));
    items.push_back(ui::VStack(ui::Align::center, 10, std::move(cards)));
    if (const RoutePlan* plan = nav_.selectedRoute()) {
      // Captures the plan's id and not the pointer, which may not outlive this render. Each call
      // asks the session for the selected route and compares ids: after another card is selected
      // the ids differ, the result is null and the old rows turn empty. The session is held by
      // reference, so it must outlive the view.
      auto steps = [&nav = nav_, id = plan->id]() -> const std::vector<RouteStep>* {
        const RoutePlan* shown = nav.selectedRoute();
        return shown && shown->id == id ? &shown->steps : nullptr;
      };
      items.push_back(ui::VStack(ui::Align::leading, 4,
                                 {sectionCaption(ui::Text(plan->name + " \u00B7 " + std::to_string(plan->steps.size()) +
                                                          " steps")),
                                  stepList(steps, 0, plan->steps.size())}));
    }
  }
  return ui::VStack(ui::Align::leading, 16, std::move(items)).padding(ui::Edge::top, 4);
}

ui::View NavigateTab::goButton() {
  // With no plans the button stays visible but disabled, so start() is not called from here
  // without a route to start. The phase is tested as well, so the rule does not depend on where
  // the button is placed.
  const bool enabled = nav_.phase() == Phase::preview && !nav_.plans().empty();
  return ui::Button(ui::Label("Go", "location.north.fill")
                        .font(ui::Font::headline)
                        .foregroundStyle(ui::Color::white)
                        .frame(ui::Frame{.maxWidth = ui::infinity})
                        .padding(ui::Edge::vertical, 14)
                        .background(Theme::brandGradient(), ui::Capsule()),
                    [this] { nav_.start(); })
      .buttonStyle("plain")
      .disabled(!enabled);
}

ui::View NavigateTab::routeCard(const RoutePlan& plan, int index) {
  const bool selected = index == nav_.selectedPlan();
  // The arrival counts from the moment of rendering, so it moves later with each new render: 5400
  // seconds drawn at 14:00 reads 15:30. A travel time that is infinite or NaN is taken as 0 here,
  // because converting such a value to the clock's integer ticks is undefined.
  const auto arrival = std::chrono::system_clock::now() +
                       std::chrono::duration_cast<std::chrono::system_clock::duration>(
                           std::chrono::duration<double>(std::isfinite(plan.expectedTravelTime) ? plan.expectedTravelTime : 0));
  std::vector<ui::View> details{ui::Text(RouteFormat::distance(plan.distance) + " \u00B7 arrive " + RouteFormat::clock(arrival))
                                    .font(ui::Font::caption)
                                    .foregroundStyle(ui::Paint::secondary)};
  // The tags follow the distance and arrival on one line, tolls before highways, and a plan with
  // neither shows the text alone.
  if (plan.hasTolls) details.push_back(navTag("Tolls", Theme::warning()));
  if (plan.hasHighways) details.push_back(navTag("Highways", Theme::info()));
  // The selected card's mark is read as "Selected", as the chosen row of a choice is; the
  // other cards' rings are decoration.
  ui::View mark = ui::Image(selected ? "checkmark.circle.fill" : "circle")
                      .font(ui::Font::title3)
                      .foregroundStyle(selected ? ui::Paint(Theme::pink()) : ui::Paint::secondary);
  if (selected) mark = mark.accessibilityLabel("Selected");
  ui::View label =
      glassCard(ui::HStack(ui::Align::center, 12,
                           {
                               ui::VStack(ui::Align::leading, 4,
                                          {ui::Text(plan.name)
                                               .font(ui::Font::caption)
                                               .weight(ui::Weight::semibold)
                                               .foregroundStyle(selected ? ui::Paint(Theme::pink()) : ui::Paint::secondary),
                                           ui::Text(RouteFormat::duration(plan.expectedTravelTime))
                                               .font(ui::Font::system(26, ui::Weight::bold, ui::Design::rounded))
                                               .monospacedDigit(),
                                           ui::HStack(ui::Align::center, 6, std::move(details))}),
                               ui::Spacer(0),
                               std::move(mark),
                           }),
                Theme::radiusCard, selected ? std::optional<ui::Color>(Theme::pink()) : std::nullopt);
  // The outline is the third sign of the selection, beside the tinted card and the filled mark.
  // All three derive from `selected`, so they cannot disagree.
  if (selected)
    label = label.overlay(ui::RoundedRectangle(Theme::radiusCard).strokeBorder(Theme::pink().withOpacity(0.7), 1.5));
  // The handler keeps the index, so it selects whatever plan stands at that position when tapped.
  // The identifier sets the selected card apart, while the others share one name.
  return ui::Button(label, [this, index] { nav_.selectPlan(index); })
      .buttonStyle("plain")
      .accessibilityIdentifier(selected ? "route-card-selected" : "route-card");
}

// ----- Guiding panel -----

ui::View NavigateTab::tripBar() {
  // The plain heading stands in while the session is guiding but has no guidance yet. Once there
  // is guidance, the time, distance and arrival replace it.
  ui::View summary = ui::Text("Guiding").font(ui::Font::headline);
  if (const auto& g = nav_.guidance())
    summary = ui::VStack(ui::Align::leading, 1,
                         {ui::Text(RouteFormat::duration(g->remainingTime))
                              .font(ui::Font::system(24, ui::Weight::bold, ui::Design::rounded))
                              .monospacedDigit()
                              .contentTransition("numericText"),
                          ui::Text(RouteFormat::distance(g->remainingDistance) + " \u00B7 " + RouteFormat::clock(g->arrival))
                              .font(ui::Font::caption)
                              .monospacedDigit()
                              .foregroundStyle(ui::Paint::secondary)});
  // The fixed height keeps the bar the same size whether it shows the one-line heading or the
  // two-line summary, so the content below does not jump when the first guidance arrives.
  return ui::HStack(ui::Align::center, 12, {summary, ui::Spacer(8), endButton()}).frame(ui::Frame{.height = 54});
}

ui::View NavigateTab::endButton() {
  // Ends the route at the first tap, with no question asked here. The spoken label says "End
  // route" because "End" alone does not tell what ends. The capsule's 44 points fit inside the
  // trip bar's 54.
  return ui::Button(ui::Text("End")
                        .font(ui::Font::headline)
                        .foregroundStyle(Theme::critical())
                        .padding(ui::Edge::horizontal, 22)
                        .frame(ui::Frame{.height = 44})
                        .background(ui::Capsule().fill(Theme::critical().withOpacity(0.14)))
                        .overlay(ui::Capsule().strokeBorder(Theme::critical().withOpacity(0.5), 1)),
                    ui::Role::destructive, [this] { nav_.end(); })
      .buttonStyle("plain")
      .accessibilityLabel("End route");
}

ui::View NavigateTab::guidingContent() {
  std::vector<ui::View> items;
  // Everything in this panel hangs on the guidance. Until there is some, the column is empty and
  // the header's plain "Guiding" is what shows.
  if (const auto& g = nav_.guidance()) {
    const auto& destination = nav_.destination();
    items.push_back(ui::HStack(ui::Align::center, 10,
                               {GlanceTile{.title = "Arrival", .value = RouteFormat::clock(g->arrival)}.view(),
                                GlanceTile{.title = "Remaining", .value = RouteFormat::duration(g->remainingTime)}.view()}));
    // The destination is optional even while guiding. Without one the tile loses its detail line
    // but still shows the distance.
    items.push_back(GlanceTile{.title = "Distance left",
                               .value = RouteFormat::distance(g->remainingDistance),
                               .detail = destination ? std::optional<std::string>("To " + destination->name) : std::nullopt}
                        .view());
    if (nav_.isRerouting())
      items.push_back(navNotice("Rerouting\u2026", "arrow.triangle.2.circlepath", Theme::warning()));
    // The route is tested separately from the guidance, so the tiles above can show without a list
    // of steps.
    if (const auto& route = nav_.route()) {
      // comingUp() turns the current step index into the first plan index to list and the number
      // of steps from there. A count of 0 leaves out the caption along with the list, so no
      // heading stands over an empty card.
      const auto [next, count] = comingUp(*route, g->stepIndex);
      if (count > 0) {
        // The same lookup by id as in the preview, but against the route being guided. After a
        // reroute the new route has another id, so rows of the old one turn empty instead of
        // showing steps of the wrong route.
        auto steps = [&nav = nav_, id = route->id]() -> const std::vector<RouteStep>* {
          const auto& guided = nav.route();
          return guided && guided->id == id ? &guided->steps : nullptr;
        };
        // `next` is passed both as the start and as the highlight, so the top row is the tinted
        // one. With `next` at 4 and a count of 6, the rows are steps 4 to 9 and step 4 is tinted.
        items.push_back(ui::VStack(ui::Align::leading, 4,
                                   {sectionCaption(ui::Text("Coming up")), stepList(steps, next, count, next)}));
      }
    }
  }
  return ui::VStack(ui::Align::leading, 16, std::move(items)).padding(ui::Edge::top, 4);
}

}  // namespace larkspire::car
