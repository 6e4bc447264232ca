/*
 * Draws the scrolling screen of the car and turns its buttons into calls on ElantraStore. body()
 * builds the cards from the store's snapshot, banner, error and command list, so what is shown
 * about the car or the outcome of a tap is read from the store and not from a call's return value.
 * What the view itself changes is the setup sheet flag, the target temperature and the map camera.
 * Small helpers first turn the snapshot's raw texts into numbers, labels, a position and a link; a
 * text that is missing or can't be read ends as a dash, a default or a part left out. Command taps
 * pass through command() and actionButton() into a spawned coroutine that carries the time of the
 * tap.
 */
#include "LarkspireCar/Elantra/ElantraView.h"

#include "LarkspireCar/Design/Theme.h"
#include "LarkspireCar/Elantra/ElantraSetupSheet.h"
#include "LarkspireKit/Text.h"
#include "platform/Checked.h"
#include "platform/ui/Host.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace larkspire::car {

namespace {

// Stands in for a value the car has not given, so that a tile keeps its place instead of
// disappearing.
constexpr const char* dash = "\u2013";

// The unlimited maximum width lets a view grow to the width it is offered; `alignment` then places
// the content inside that width.
ui::Frame fullWidth(std::string alignment = ui::Align::center) {
  ui::Frame f;
  f.maxWidth = ui::infinity;
  f.alignment = std::move(alignment);
  return f;
}

// One small titled value of the hero card.
ui::View pillBadge(std::string title, std::string value, ui::Paint tint) {
  return ui::VStack(ui::Align::leading, 2,
                    {
                        ui::Text(std::move(title))
                            .font(ui::Font::caption2)
                            .weight(ui::Weight::semibold)
                            .foregroundStyle(ui::Paint::tertiary),
                        ui::Text(std::move(value))
                            .font(ui::Font::footnote)
                            .weight(ui::Weight::semibold)
                            .foregroundStyle(std::move(tint))
                            .lineLimit(1),
                    })
      .frame(fullWidth(ui::Align::leading))
      .padding(ui::Edge::horizontal, 10)
      .padding(ui::Edge::vertical, 8)
      .background(ui::Paint(ui::Color::white.withOpacity(0.06)), ui::RoundedRectangle(12));
}

// `tint` colours both the symbol and the glass card, so a success and a failure differ in their
// arguments alone. The text has no line limit here, since a failure text can be long.
ui::View statusBanner(std::string text, ui::Color tint, std::string icon) {
  return glassCard(ui::HStack(ui::Align::center, 10,
                              {
                                  ui::Image(std::move(icon)).foregroundStyle(tint),
                                  ui::Text(std::move(text)).font(ui::Font::footnote).weight(ui::Weight::medium),
                                  ui::Spacer(),
                              }),
                   Theme::radiusTile, tint);
}

}  // namespace

// A known age wins over `configured`: a snapshot that is still held keeps its "last seen" text
// even after the token is gone. `configured` matters only when there is no age to show.
std::string ElantraView::lastSeenLabel(std::optional<double> age, bool configured) {
  if (!age) return configured ? "Pull to refresh" : "Not configured";
  return shared::lastSeenText(*age);
}

// Each optional part brings its own leading space, so leaving one out leaves no gap. With the name
// "Wake" and no number it reads: Tip: create an Apple Shortcut named "Wake" with a Send Message
// action for 1-tap automated SMS wake. A value of only spaces or line breaks counts as absent;
// otherwise it is quoted untrimmed.
std::string ElantraView::wakeTip(const std::string& shortcutName, const std::string& smsNumber) {
  const auto blank = [](const std::string& value) { return text::trimSpacesAndLineBreaks(value).empty(); };
  return "Tip: create an Apple Shortcut" + (blank(shortcutName) ? std::string() : " named \"" + shortcutName + "\"") +
         " with a Send Message action" + (blank(smsNumber) ? std::string() : " to " + smsNumber) +
         " for 1-tap automated SMS wake.";
}

// Drops every '%' before parsing, so "80%" and "80" both give 80. Neither the range nor finiteness
// is checked here; a caller that draws with the result has to do that, as heroCard() does.
std::optional<double> ElantraView::charge(const std::string& hvSoc) {
  std::string digits = hvSoc;
  std::erase(digits, '%');
  return text::parseNumber(digits);
}

// Rounds to the nearest whole number, halves away from zero: 79.5 gives "80%" and 79.4 gives
// "79%". A value the 64-bit integer can't hold gives the dash followed by "%" instead of an
// undefined conversion.
std::string ElantraView::percentText(double charge) {
  auto rounded = platform::checkedTruncate<std::int64_t>(std::round(charge));
  return rounded ? fmt::format("{}%", *rounded) : std::string(dash) + "%";
}

// Gives a position only when both texts are there and both parse, so half a position is never
// drawn. The range test below is written as a negated "is within", because every comparison with
// NaN is false and NaN is thereby refused too.
std::optional<ui::Coordinate> ElantraView::coordinate(const std::optional<shared::ElantraSnapshot>& snapshot) {
  if (!snapshot || !snapshot->lat || !snapshot->lon) return std::nullopt;
  auto lat = text::parseNumber(*snapshot->lat);
  auto lon = text::parseNumber(*snapshot->lon);
  if (!lat || !lon) return std::nullopt;
  // Exactly 0, 0 counts as no position. Only the pair is refused: latitude 0 with longitude 32.5
  // is still a place on the equator and passes.
  if (*lat == 0 && *lon == 0) return std::nullopt;
  // A position no map can show (not finite, or off the globe) is no position.
  if (!(std::abs(*lat) <= 90 && std::abs(*lon) <= 180)) return std::nullopt;
  return ui::Coordinate{*lat, *lon};
}

// The position stands twice, once as the geo link's own point and once as the query that carries
// the marker's label. 37.5 and -122.25 give "geo:37.5,-122.25?q=37.5,-122.25(Elantra)".
std::string ElantraView::mapsURL(ui::Coordinate at) {
  return fmt::format("geo:{},{}?q={},{}(Elantra)", at.latitude, at.longitude, at.latitude, at.longitude);
}

// ----- Frame, header and status -----

ui::View ElantraView::header() {
  const auto& snapshot = store_.snapshot();
  const bool configured = store_.isConfigured();
  const bool online = snapshot && snapshot->isOnline();
  // The order of the tests is the priority: a missing token hides everything else, and a read
  // under way hides the online state. Without a snapshot the car counts as asleep.
  std::string status = !configured ? "Set up" : store_.loading() ? "Syncing" : online ? "Online" : "Asleep";
  // The dot leaves loading out on purpose of its colour choice: while the text says "Syncing", it
  // keeps the colour that the current snapshot gives.
  ui::Paint dot = !configured ? ui::Paint(ui::Color::secondary) : online ? ui::Paint(Theme::engaged())
                                                                         : ui::Paint(Theme::warning());
  ui::View pill = ui::HStack(ui::Align::center, 6,
                             {
                                 ui::Circle().fill(dot).frame(8, 8),
                                 ui::Text(status).font(ui::Font::footnote).weight(ui::Weight::semibold),
                             })
                      .padding(ui::Edge::horizontal, 12)
                      .padding(ui::Edge::vertical, 7)
                      .background(ui::Paint::ultraThinMaterial, ui::Capsule())
                      .overlay(ui::Capsule().strokeBorder(ui::Color::white.withOpacity(0.14), 1));
  // The pill opens the setup sheet in every state, not just when the text is "Set up", so it is
  // also the way back to the settings once the app is configured.
  return ui::HStack(ui::Align::center, std::nullopt,
                    {
                        ui::VStack(ui::Align::leading, 2,
                                   {
                                       ui::Text("Elantra")
                                           .font(ui::Font::largeTitle)
                                           .weight(ui::Weight::bold)
                                           .foregroundStyle(Theme::brandGradient())
                                           .accessibilityHeading(1),
                                       ui::Text(lastSeenLabel(snapshot ? snapshot->effectiveAge() : std::nullopt,
                                                              configured))
                                           .font(ui::Font::footnote)
                                           .foregroundStyle(ui::Paint::secondary),
                                   }),
                        ui::Spacer(),
                        ui::Button(pill, [this] { showSetup_ = true; })
                            .buttonStyle("plain")
                            .accessibilityIdentifier("elantra-status-pill"),
                    })
      .padding(ui::Edge::top, 8);
}

// Sets the same flag as the status pill, so both lead to the one sheet that body() attaches.
// body() shows this button only while no token is set.
ui::View ElantraView::connectButton() {
  return ui::Button(ui::Label("Connect to your car server", "link.badge.plus")
                        .font(ui::Font::headline)
                        .frame(fullWidth())
                        .padding(ui::Edge::vertical, 14)
                        .foregroundStyle(ui::Color::white)
                        .background(Theme::brandGradient(), ui::Capsule()),
                    [this] { showSetup_ = true; })
      .buttonStyle("plain");
}

ui::View ElantraView::body() {
  const auto at = coordinate(store_.snapshot());
  // Keeps the camera in step with there being a position at all: it is dropped when the position
  // goes and made afresh from the next one. This has to happen before the content is built,
  // because mapCard() reads camera_.
  if (!at) camera_.reset();
  else if (!camera_) camera_ = ui::MapCamera{*at, 1200};  // about 0.008° across
  // The lambdas dereference the banner, the error and `at`, so they depend on ui::If calling them
  // only when its condition holds. An optional card's condition must therefore test the very value
  // that its lambda uses.
  ui::View content =
      ui::VStack(ui::Align::leading, 16,
                 {
                     header(),
                     ui::If(!store_.isConfigured(), [&] { return connectButton(); }),
                     ui::If(store_.banner().has_value(),
                            [&] { return statusBanner(*store_.banner(), Theme::engaged(), "checkmark.circle.fill"); }),
                     ui::If(store_.error().has_value(),
                            [&] {
                              return statusBanner(*store_.error(), Theme::critical(), "exclamationmark.triangle.fill");
                            }),
                     heroCard(),
                     glanceGrid(),
                     ui::If(at.has_value(), [&] { return mapCard(*at); }),
                     quickActions(),
                     climateCard(),
                     wakeCard(),
                     ui::If(!store_.commands().empty(), [&] { return recentCommands(); }),
                 })
          .padding(ui::Edge::horizontal, 16)
          .padding(ui::Edge::bottom, 24);
  // The closures below hold the store by reference and not the view, because refreshing needs
  // nothing else. The store must outlive any refresh they start.
  ElantraStore& store = store_;
  // Pulling down and the view's own task run the same refresh. Neither has to check for a token
  // first, since refresh() does nothing when the store is not configured.
  return ui::NavigationStack(
      ui::ScrollView({content})
          .refreshable([&store]() -> platform::Async<void> { co_await store.refresh(); })
          .background(AppBackground())
          .navigationBarHidden()
          .task([&store]() -> platform::Async<void> { co_await store.refresh(); })
          .sheet(ui::bind(showSetup_), [&store] { return ui::make<ElantraSetupSheet>(store); }));
}

// ----- Hero, glance and map cards -----

ui::View ElantraView::heroCard() {
  const auto& s = store_.snapshot();
  const bool online = s && s->isOnline();
  const bool running = s && s->isEngineRunning();
  // A running engine takes precedence over being online, so the title says "Engine Running" even
  // if the same snapshot doesn't count as online. With no snapshot both flags are false and the
  // card reads as parked and asleep.
  const char* title = running ? "Engine Running" : online ? "Awake" : "Parked \u00B7 Asleep";
  const char* symbol = running ? "engine.combustion.fill" : "car.side.fill";
  ui::Paint stateColor = running ? ui::Paint(Theme::engaged()) : ui::Paint::primary;
  std::vector<ui::View> rows;
  std::vector<ui::View> stateLine{ui::Label(title, symbol).font(ui::Font::headline).foregroundStyle(stateColor),
                                  ui::Spacer()};
  // The spacer is already in the line at this point, so the boot mode lands at the trailing edge.
  // An empty name is skipped, as it would leave a bare capsule.
  if (s && s->bootModeName && !s->bootModeName->empty())
    stateLine.push_back(ui::Text(*s->bootModeName)
                            .font(ui::Font::caption.designed(ui::Design::monospaced))
                            .padding(ui::Edge::horizontal, 8)
                            .padding(ui::Edge::vertical, 3)
                            .background(ui::Paint(ui::Color::white.withOpacity(0.08)), ui::Capsule())
                            .foregroundStyle(ui::Paint::secondary));
  rows.push_back(ui::HStack(ui::Align::center, std::nullopt, std::move(stateLine)));

  // The whole battery row is left out when the charge is missing, unreadable or not finite. The
  // finiteness test must come before the clamp below, because std::clamp passes NaN through and
  // the bar would get it as its width.
  if (auto c = s && s->hvSoc ? charge(*s->hvSoc) : std::nullopt; c && std::isfinite(*c)) {
    ui::Frame bar = fullWidth(ui::Align::leading);
    bar.height = 8;
    // The minimum width keeps a small stub of the bar visible at a charge of 0, where the fraction
    // alone would give no width.
    ui::Frame fill;
    fill.minWidth = 6;
    // Only the bar is held to 0 to 1; the text shows the rounded charge itself. 62.4 gives "62%"
    // and a share of 0.624, while 104 gives "104%" and a full bar.
    const double share = std::clamp(*c / 100, 0.0, 1.0);
    rows.push_back(ui::VStack(
        ui::Align::leading, 6,
        {
            ui::HStack({
                ui::Text("HV Battery").font(ui::Font::caption).weight(ui::Weight::semibold).foregroundStyle(ui::Paint::secondary),
                ui::Spacer(),
                ui::Text(percentText(*c))
                    .font(ui::Font::caption)
                    .weight(ui::Weight::bold)
                    .monospacedDigit()
                    .foregroundStyle(Theme::engaged()),
            }),
            ui::ZStack(ui::Align::leading,
                       {
                           ui::Capsule().fill(ui::Color::white.withOpacity(0.1)),
                           ui::Capsule().fill(Theme::engaged()).attr("widthFraction", share).frame(fill),
                       })
                .frame(bar)
                .accessibilityElement("ignore")
                .accessibilityLabel("HV Battery " + percentText(*c)),
        }));
  }

  // Three states: locked, unlocked and not known. An unknown lock shows the dash, and since
  // `locked == true` is false for an empty optional, it takes the warning tint like an unlocked
  // car.
  const auto locked = s ? s->isLocked() : std::nullopt;
  // Only the exact text "1" counts as low. The comparison works on the optional directly, so a
  // missing field is simply not equal.
  const bool low = s && s->batt12vWarn == "1";
  rows.push_back(ui::HStack(ui::Align::center, 12,
                            {
                                pillBadge("Lock", !locked ? dash : *locked ? "Locked" : "Unlocked",
                                          locked == true ? Theme::engaged() : Theme::warning()),
                                pillBadge("12V", low ? "Low" : "OK", low ? Theme::critical() : Theme::info()),
                                pillBadge("Trunk", store_.trunk().value_or(dash), ui::Paint::secondary),
                            }));
  // The card has a pink tint only while the car is online; otherwise none is passed.
  return glassCard(ui::VStack(ui::Align::leading, 12, std::move(rows)), Theme::radiusHero,
                   online ? std::optional(Theme::pink()) : std::nullopt)
      .accessibilityIdentifier("elantra-hero");
}

ui::View ElantraView::glanceGrid() {
  const auto& s = store_.snapshot();
  // Reads one text field through a pointer to member, so the test for a missing snapshot is
  // written once. The result is empty both when there is no snapshot and when the field has no
  // value.
  auto text = [&](const shared::ElantraSnapshot::Text shared::ElantraSnapshot::*field) {
    return s ? (*s).*field : std::nullopt;
  };
  const auto hvSoc = text(&shared::ElantraSnapshot::hvSoc);
  const auto ambient = text(&shared::ElantraSnapshot::ambientF);
  const auto odometer = text(&shared::ElantraSnapshot::odometer);
  const auto ign = text(&shared::ElantraSnapshot::ign);
  const auto engine = text(&shared::ElantraSnapshot::engine);
  // Gives the unit only together with a value, so a missing odometer shows the dash alone and not
  // the dash followed by "mi".
  auto unit = [](const std::optional<std::string>& value, const char* u) {
    return value ? std::optional<std::string>(u) : std::nullopt;
  };
  const auto& parkAc = store_.parkAc();
  // The values are shown as the texts they arrive as, without parsing. The last tile's colour
  // follows isEngineRunning() and not the ignition text, and the second tile's caption is
  // "Outside" until the store knows the parked AC state.
  std::vector<GlanceTile> tiles{
      {"HV SoC", hvSoc.value_or(dash), unit(hvSoc, "%"), "Hybrid pack", Theme::engaged()},
      {"Ambient", ambient.value_or(dash), unit(ambient, "\u00B0F"), parkAc ? "AC " + *parkAc : "Outside", Theme::info()},
      {"Odometer", odometer.value_or(dash), unit(odometer, "mi"), "Total", ui::Color::primary},
      {"Ignition", ign.value_or(dash), std::nullopt, engine.value_or("Status"),
       s && s->isEngineRunning() ? Theme::engaged() : ui::Color::secondary},
  };
  std::vector<ui::View> cells;
  for (const auto& tile : tiles) cells.push_back(tile.view());
  return ui::LazyVGrid({ui::GridItem::flexible(), ui::GridItem::flexible()}, ui::Align::center, 12, std::move(cells))
      .accessibilityIdentifier("elantra-glance");
}

// Takes the position by value, so the marker, the camera's fallback and the link all use the one
// that body() checked. It has no case for a missing position; the caller must not ask for the card
// then.
ui::View ElantraView::mapCard(ui::Coordinate at) {
  ui::Frame mapFrame = fullWidth();
  mapFrame.height = 150;
  ElantraStore& store = store_;
  auto& camera = camera_;
  // The setter discards what the map writes back, so the map can't move camera_; body() alone sets
  // it. The getter falls back to a camera on `at` with the same 1200 as in body(), for when
  // camera_ is empty at the time it is read. It holds a reference to the member, so the view must
  // outlive the map.
  ui::View map = ui::Map(ui::Binding<ui::MapCamera>([&camera, at] { return camera.value_or(ui::MapCamera{at, 1200}); },
                                                    [](ui::MapCamera) {}),
                         {ui::Marker("Elantra", "car.fill", at).tint(Theme::pink())})
                     .attr("mapInteraction", "none");  // no panning, zooming or turning
  // Over the tiles every map of the app uses; without any, a drawn picture.
  if (!mapTiles_.empty()) map = map.mapTiles(mapTiles_);
  return glassCard(ui::VStack(
      ui::Align::leading, 10,
      {
          ui::HStack({
              sectionCaption(ui::Text("Find My Car")),
              ui::Spacer(),
              ui::Button("Open in Maps", [&store, at] { store.openURL(mapsURL(at)); })
                  .font(ui::Font::caption)
                  .weight(ui::Weight::semibold)
                  .foregroundStyle(Theme::pink()),
          }),
          map.accessibilityIdentifier("elantra-map")
              .frame(mapFrame)
              .clipShape(ui::RoundedRectangle(Theme::radiusTile))
              .overlay(ui::RoundedRectangle(Theme::radiusTile).strokeBorder(ui::Color::white.withOpacity(0.12), 1)),
      }));
}

// ----- Controls, climate, wake and recent commands -----

ui::View ElantraView::actionButton(std::string title, std::string icon, ui::Paint tint, std::function<void()> tap,
                                   ButtonLayout layout) {
  // One flag picks the font, the direction of the layout and the shrinking title; padding,
  // background and border are the same for both layouts.
  const bool stacked = layout == ButtonLayout::stacked;
  ui::View symbol = ui::Image(std::move(icon)).foregroundStyle(std::move(tint));
  // A third of the row leaves no room for a title beside its symbol: the title goes under it, a
  // size smaller, and shrinks a little more rather than being cut.
  ui::View name = ui::Text(title)
                      .font(stacked ? ui::Font::footnote : ui::Font::subheadline)
                      .weight(ui::Weight::semibold)
                      .lineLimit(1);
  ui::View label = (stacked ? ui::VStack(ui::Align::center, 6, {symbol, name.minimumScaleFactor(0.8)})
                            : ui::HStack(ui::Align::center, 8, {symbol, name}))
                       .frame(fullWidth())
                       .padding(ui::Edge::vertical, 12)
                       .padding(ui::Edge::horizontal, 10)
                       .background(ui::Paint::ultraThinMaterial, ui::RoundedRectangle(14))
                       .overlay(ui::RoundedRectangle(14).strokeBorder(ui::Color::white.withOpacity(0.14), 1));
  // Every button made here is disabled while a command is being sent, Refresh and Server Wake
  // included, so a second tap can't start another command meanwhile. The label is set from the
  // title so that the symbol takes no part in the spoken name.
  return ui::Button(label, std::move(tap))
      .buttonStyle("plain")
      .accessibilityLabel(title)
      .disabled(store_.sendingCmd().has_value());
}

ui::View ElantraView::command(std::string title, std::string icon, ui::Paint tint, std::string code, bool withTemp,
                              ButtonLayout layout) {
  // The tap comes long after this method has returned, so `code` and `withTemp` are copied into
  // the closure. The temperature is instead read through `this`, which means the view must still
  // exist when the button is tapped.
  return actionButton(
      std::move(title), std::move(icon), std::move(tint),
      [this, code, withTemp] {
        // The temperature as it stands at the tap.
        std::optional<std::string> arg1;
        if (withTemp) arg1 = std::to_string(targetTemp_);
        // The tap handler can't wait, so the send runs as a spawned coroutine and its true or
        // false is dropped. `madeAt` is taken in the capture, while the tap is being handled:
        // taken inside the coroutine, it would hide any delay before the start from the store's
        // two-second commandFreshness limit.
        ui::spawn([&store = store_, code, arg1, madeAt = ui::inputMadeAt()]() -> platform::Async<void> {
          co_await store.sendCommand(code, arg1, std::nullopt, madeAt);
        });
      },
      layout);
}

// "start" is the only command here that passes `withTemp`, so the temperature chosen in
// climateCard() goes out with it alone. "winter_start" is sent without an argument.
ui::View ElantraView::quickActions() {
  return ui::VStack(
      ui::Align::leading, 10,
      {
          sectionCaption(ui::Text("Controls")),
          ui::LazyVGrid({ui::GridItem::flexible(), ui::GridItem::flexible()}, ui::Align::center, 10,
                        {
                            command("Lock", "lock.fill", Theme::engaged(), "lock"),
                            command("Unlock", "lock.open.fill", Theme::warning(), "unlock"),
                            command("Start", "engine.combustion.fill", Theme::pink(), "start", true),
                            command("Winter Start", "snowflake", Theme::info(), "winter_start"),
                            command("Stop", "stop.circle.fill", Theme::critical(), "stop"),
                            command("Trunk", "car.rear.and.tire.marks", ui::Paint::primary, "trunk"),
                            command("Horn", "speaker.wave.3.fill", Theme::warning(), "horn"),
                            command("Hazards", "exclamationmark.triangle.fill", Theme::warning(), "hazards"),
                        }),
      });
}

ui::View ElantraView::climateCard() {
  const std::string value = fmt::format("{}\u00B0F", targetTemp_);
  // The stepper works in doubles while the temperature is kept as an int, so the setter rounds
  // before it stores: 71.6 becomes 72 if the limits allow it. The clamp keeps targetTemp_ within
  // minimumTemp and maximumTemp whatever the control hands over. Changing it sends nothing; the
  // value waits for the next Start.
  ui::Binding<double> temp([this] { return static_cast<double>(targetTemp_); },
                           [this](double v) {
                             targetTemp_ = std::clamp(static_cast<int>(std::lround(v)), minimumTemp, maximumTemp);
                           });
  // The stepper's own label is hidden and the value is drawn beside it, where it can have its own
  // font and colour. The three buttons below share one row, hence the stacked layout, and they
  // send no temperature.
  return glassCard(ui::VStack(
      ui::Align::leading, 12,
      {
          ui::HStack({
              sectionCaption(ui::Text("Climate & Comfort")),
              ui::Spacer(),
              ui::Stepper(value, temp, minimumTemp, maximumTemp, 1).labelsHidden().fixedSize().accessibilityLabel("Temperature"),
              ui::Text(value).font(ui::Font::subheadline).weight(ui::Weight::bold).monospacedDigit().foregroundStyle(
                  Theme::pink()),
          }),
          ui::HStack(ui::Align::center, 10,
                     {
                         command("Defrost", "windshield.front.and.heat.waves", Theme::info(), "defrost", false,
                                 ButtonLayout::stacked),
                         command("Seat Heat", "carseat.left.and.heat.waves.fill", Theme::warning(), "seat_heat", false,
                                 ButtonLayout::stacked),
                         command("Wheel Heat", "steeringwheel.and.heat.waves", Theme::pink(), "wheel_heat", false,
                                 ButtonLayout::stacked),
                     }),
      }));
}

// Offers two kinds of wake. The upper row goes through actionButton() and is disabled while a
// command is being sent; the lower row only asks the store to open a link and stays usable during
// that time.
ui::View ElantraView::wakeCard() {
  ElantraStore& store = store_;
  const auto& config = store_.config();
  auto link = [](std::string title, std::string icon, std::function<void()> action) {
    return ui::Button(ui::Label(title, std::move(icon))
                          .font(ui::Font::subheadline)
                          .weight(ui::Weight::semibold)
                          .frame(fullWidth())
                          .padding(ui::Edge::vertical, 12)
                          // White over the dark screen, black over the light one: seen in both.
                          .background(ui::Paint(ui::Color::adaptive({}, 0x000000, 0xFFFFFF).withOpacity(0.08)),
                                      ui::RoundedRectangle(12)),
                      std::move(action))
        .buttonStyle("plain")
        .accessibilityLabel(title);
  };
  // The button carries the person's own shortcut name when there is one, so it matches what they
  // see in their list of shortcuts.
  const std::string shortcut = config.wakeShortcutName.empty() ? "Wake Shortcut" : config.wakeShortcutName;
  return glassCard(ui::VStack(
      ui::Align::leading, 10,
      {
          sectionCaption(ui::Text("Wake Head Unit")),
          ui::VStack(ui::Align::center, 10,
                     {
                         ui::HStack(ui::Align::center, 10,
                                    {
                                        actionButton("Server Wake", "bolt.car.fill", Theme::pink(),
                                                     [&store] {
                                                       // The time of the tap is captured before the
                                                       // coroutine starts, as in command(), because a wake
                                                       // falls under the same freshness limit.
                                                       ui::spawn([&store, madeAt = ui::inputMadeAt()]() -> platform::Async<void> {
                                                         co_await store.wakeServer(madeAt);
                                                       });
                                                     }),
                                        actionButton("Refresh", "arrow.clockwise", Theme::info(),
                                                     [&store] {
                                                       // A refresh carries no tap time: it only reads, so a
                                                       // late one does not act on the car.
                                                       ui::spawn([&store]() -> platform::Async<void> {
                                                         co_await store.refresh();
                                                       });
                                                     }),
                                    }),
                         ui::HStack(ui::Align::center, 10,
                                    {
                                        link(shortcut, "sparkles", [&store] { store.openWakeShortcut(); }),
                                        link("SMS Wake", "message.fill", [&store] { store.openWakeSMS(); }),
                                    }),
                     }),
          ui::Text(wakeTip(config.wakeShortcutName, config.wakeSmsNumber))
              .font(ui::Font::caption)
              .foregroundStyle(ui::Paint::tertiary),
      }));
}

ui::View ElantraView::recentCommands() {
  const auto& all = store_.commands();
  // Takes at most the first six entries in the order the store keeps them. The minimum keeps the
  // end iterator inside the list: 9 entries give 6 and 3 entries give 3.
  const std::vector<ElantraCommandEntry> shown(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(6, all.size())));
  return ui::VStack(
      ui::Align::leading, 8,
      {
          sectionCaption(ui::Text("Recent Commands")),
          glassCard(ui::VStack(
              ui::Align::leading, 8,
              {ui::ForEach(shown, &ElantraCommandEntry::id, [](const ElantraCommandEntry& e) {
                // The tests run in order, so a confirmed success gets the check mark whatever its
                // state says, and "queued" matters only without one. Everything else, a failure
                // included, gets the dotted circle.
                const char* symbol = e.ok == true ? "checkmark.circle.fill"
                                     : e.state == "queued" ? "clock.fill"
                                                           : "circle.dotted";
                // `ok` has three states, and the colour is what tells a failure from an entry
                // without a result: empty gives warning, true gives engaged and false gives
                // critical. The value is read only after the test for empty.
                ui::Color color = !e.ok ? Theme::warning() : *e.ok ? Theme::engaged() : Theme::critical();
                std::vector<ui::View> row{
                    ui::Image(symbol).foregroundStyle(color),
                    ui::Text(e.cmd).font(ui::Font::subheadline).weight(ui::Weight::semibold),
                };
                if (e.message && !e.message->empty())
                  row.push_back(
                      ui::Text(*e.message).font(ui::Font::caption).foregroundStyle(ui::Paint::secondary).lineLimit(1));
                // The spacer goes in after the optional message and before the state, which keeps
                // the states lined up at the trailing edge whether or not a row has a message.
                row.push_back(ui::Spacer());
                row.push_back(ui::Text(e.state.value_or(""))
                                  .font(ui::Font::caption.designed(ui::Design::monospaced))
                                  .foregroundStyle(ui::Paint::tertiary));
                return ui::HStack(std::move(row));
              })})),
      })
      .accessibilityIdentifier("elantra-commands");
}

}  // namespace larkspire::car
