/*
 * Draws the widget cards: one for the car from the last stored snapshot, and one for each live
 * activity. activityCard picks a drawing by the activity's kind; the car and drive kinds parse the
 * JSON text they carry, and the remaining kinds show just their name. Each builder collects rows
 * in a vector and wraps them in a glass card at the end, so optional rows are simply not added.
 * The current time is passed in by the caller, and staleness and ages are worked out from it.
 */
#include "Widgets/WidgetCards.h"

#include "LarkspireCar/Design/Theme.h"
#include "LarkspireShared/DriveActivity.h"
#include "LarkspireShared/ElantraActivity.h"

#include <fmt/format.h>

#include <ctime>
#include <exception>

namespace dovrin::widgets {

namespace ui = platform::ui;
using larkspire::car::glassCard;
using larkspire::car::Theme;
using platform::activity::Activity;

namespace {

// An en dash stands for a value that is not known, so the row of figures keeps its columns.
constexpr const char* dash = "\u2013";

// "14:05" in the machine's time zone.
std::string clockTime(platform::Date date) {
  // Date counts seconds from 1970; the cast drops any fraction. localtime_r fills the caller's own
  // struct, where localtime would share a static one between threads. Both fields are padded: five
  // past nine in the morning reads "09:05".
  const std::time_t t = static_cast<std::time_t>(date.since1970());
  std::tm local{};
  localtime_r(&t, &local);
  return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
}

// One figure: a small faint caption above its value. The digits are monospaced so that the value
// does not shift sideways as it changes; the tint colours only the value.
ui::View stat(std::string title, std::string value, ui::Paint tint = ui::Paint::primary) {
  return ui::VStack(ui::Align::leading, 2,
                    {
                        ui::Text(std::move(title)).font(ui::Font::caption2).weight(ui::Weight::semibold).foregroundStyle(
                            ui::Paint::tertiary),
                        ui::Text(std::move(value)).font(ui::Font::headline).monospacedDigit().foregroundStyle(std::move(tint)),
                    });
}

// Adds at most one row. Ended is tested first, so an activity that has ended and is also past its
// stale date reads "Ended"; a live and fresh one adds nothing.
void addEndedOrStale(std::vector<ui::View>& rows, const Activity& activity, platform::Date now) {
  if (activity.state == platform::activity::ActivityState::ended)
    rows.push_back(ui::Text("Ended").font(ui::Font::caption).foregroundStyle(ui::Paint::secondary));
  else if (activity.isStale(now))
    rows.push_back(ui::Text("Stale").font(ui::Font::caption).foregroundStyle(ui::Paint::secondary));
}

ui::View carActivity(const Activity& activity, platform::Date now) {
  using larkspire::shared::ElantraActivityAttributes;
  std::vector<ui::View> rows;
  try {
    // Both texts are parsed before the first row is added, so malformed JSON in either leaves
    // `rows` empty and the card falls back to the plain "Car action" line instead of a half-filled
    // one.
    const auto attributes = ElantraActivityAttributes::fromJsonText(activity.attributes);
    const auto state = ElantraActivityAttributes::ContentState::fromJsonText(activity.content.state);
    rows.push_back(ui::HStack({
        ui::Label(attributes.actionLabel, "engine.combustion.fill").font(ui::Font::headline).foregroundStyle(
            state.engineOn ? ui::Paint(Theme::engaged()) : ui::Paint::primary),
        ui::Spacer(),
        ui::Text(state.online ? "Online" : "Asleep").font(ui::Font::caption).foregroundStyle(ui::Paint::secondary),
    }));
    rows.push_back(ui::Text(state.statusText).font(ui::Font::title3).weight(ui::Weight::bold));
    // Each figure is optional. The lock has three outcomes: unknown gives the dash, and only a
    // known value is dereferenced to choose between "Locked" and "Unlocked". A charge of "64"
    // reads "64%"; the unit is added only to a real value, so the dash stands alone.
    rows.push_back(ui::HStack(ui::Align::top, 16,
                              {
                                  stat("Lock", !state.locked ? dash : *state.locked ? "Locked" : "Unlocked"),
                                  stat("HV SoC", state.hvSoc ? *state.hvSoc + "%" : dash, Theme::engaged()),
                                  stat("Ambient", state.ambientF ? *state.ambientF + "\u00B0F" : dash, Theme::info()),
                                  stat("Until", state.expiresAt ? clockTime(*state.expiresAt) : dash),
                              }));
  } catch (const std::exception&) {
    rows.push_back(ui::Text("Car action").font(ui::Font::headline));
  }
  // Outside the try block, so the ended or stale line also appears under the fallback title.
  addEndedOrStale(rows, activity, now);
  return glassCard(ui::VStack(ui::Align::leading, 8, std::move(rows)), 20, Theme::pink())
      .accessibilityIdentifier("widget-car-activity");
}

ui::View driveActivity(const Activity& activity, platform::Date now) {
  std::vector<ui::View> rows;
  try {
    // Only the content state is parsed here; the drive card takes nothing from the activity's
    // attributes. As in the car card, a parse error leaves `rows` empty for the fallback.
    const auto state = larkspire::shared::DriveActivityAttributes::ContentState::fromJsonText(activity.content.state);
    // The set speed is dereferenced inside a lambda, so it is not touched while the arguments are
    // being built; has_value is the condition that guards it.
    rows.push_back(ui::HStack({
        ui::Text(fmt::format("{} mph", state.speedMph)).font(ui::Font::title2).weight(ui::Weight::bold),
        ui::If(state.setMph.has_value(), [&] { return ui::Text(fmt::format("Set {}", *state.setMph)); }),
        ui::Spacer(),
        ui::Text(state.mode).foregroundStyle(state.mode == "engaged" ? ui::Paint(Theme::engaged()) : ui::Paint::secondary),
    }));
    // The row depends on the manoeuvre alone. When the distance is missing the dash takes its
    // place, as in "Turn right · –".
    if (state.maneuver)
      rows.push_back(ui::Label(fmt::format("{} \u00B7 {}", *state.maneuver, state.distanceText.value_or(dash)),
                               "arrow.turn.up.right")
                         .font(ui::Font::footnote));
    if (state.road) rows.push_back(ui::Text(*state.road).font(ui::Font::caption));
  } catch (const std::exception&) {
    rows.push_back(ui::Text("Drive").font(ui::Font::headline));
  }
  addEndedOrStale(rows, activity, now);
  return glassCard(ui::VStack(ui::Align::leading, 6, std::move(rows))).accessibilityIdentifier("widget-drive-activity");
}

// An activity of a kind the widgets do not draw: its name only, never its raw payload.
ui::View otherActivity(const Activity& activity, platform::Date now) {
  // The kind is the one thing known to be printable here, as the format of the attributes and
  // state is not known.
  std::vector<ui::View> rows{ui::Text(activity.kind).font(ui::Font::headline)};
  addEndedOrStale(rows, activity, now);
  return glassCard(ui::VStack(ui::Align::leading, 4, std::move(rows)));
}

}  // namespace

// Shows the car in three stages: not set up, set up but without a snapshot, and with one. The
// header row is drawn in each of them; the body depends on whether a snapshot exists.
ui::View carWidget(const WidgetData& data, platform::Date now) {
  const auto& s = data.snapshot();
  std::vector<ui::View> rows;
  // The right-hand text tells two gaps apart: "Not set up" when there is no configuration, "No
  // address" when there is one but its host is empty.
  rows.push_back(ui::HStack({
      ui::Label("Elantra", "car.side.fill").font(ui::Font::headline).foregroundStyle(Theme::pink()),
      ui::Spacer(),
      ui::Text(data.configured() ? (data.serverHost().empty() ? "No address" : data.serverHost()) : "Not set up")
          .font(ui::Font::caption)
          .foregroundStyle(ui::Paint::secondary),
  }));
  // Without a snapshot the hint follows the configuration: refresh if the server is set up,
  // otherwise set it up first. The dereferences of `s` are all in the other branch.
  if (!s) {
    rows.push_back(ui::Text(data.configured() ? "No status yet: open the Elantra tab to refresh."
                                              : "Set up the car server in the Elantra tab.")
                       .font(ui::Font::footnote)
                       .foregroundStyle(ui::Paint::secondary));
  } else {
    const bool running = s->isEngineRunning();
    const bool online = s->isOnline(now);
    const auto locked = s->isLocked();
    // A running engine outranks the online check: such a car reads "Engine Running" even if it has
    // not been heard from lately. Only a car that is neither running nor online is called asleep.
    rows.push_back(ui::Text(running ? "Engine Running" : online ? "Awake" : "Parked \u00B7 Asleep")
                       .font(ui::Font::title3)
                       .weight(ui::Weight::bold)
                       .foregroundStyle(running ? ui::Paint(Theme::engaged()) : ui::Paint::primary));
    // The lock's tint compares the optional itself with true, so an unknown state gets the warning
    // colour just as an unlocked one does, though its text is the dash.
    rows.push_back(ui::HStack(ui::Align::top, 16,
                              {
                                  stat("Lock", !locked ? dash : *locked ? "Locked" : "Unlocked",
                                       locked == true ? Theme::engaged() : Theme::warning()),
                                  stat("HV SoC", s->hvSoc ? *s->hvSoc + "%" : dash, Theme::engaged()),
                                  stat("Ambient", s->ambientF ? *s->ambientF + "\u00B0F" : dash, Theme::info()),
                                  stat("Odometer", s->odometer ? *s->odometer + " mi" : dash),
                              }));
    // How long ago the car was heard from, counted on as the clock moves (see WidgetData::poll).
    const auto age = s->effectiveAge(now);
    // The line holds two different times: the age of the car's last sign of life, and the clock
    // time at which the snapshot was updated. Without an age, the first part and its separator are
    // dropped together, leaving for example "Updated 14:05".
    rows.push_back(ui::Text((age ? larkspire::shared::lastSeenText(*age) + " \u00B7 " : std::string()) + "Updated " +
                            clockTime(s->updatedAt))
                       .font(ui::Font::caption)
                       .foregroundStyle(ui::Paint::tertiary));
  }
  return glassCard(ui::VStack(ui::Align::leading, 10, std::move(rows)), Theme::radiusHero)
      .accessibilityIdentifier("widget-elantra");
}

ui::View activityCard(const Activity& activity, platform::Date now) {
  using larkspire::shared::DriveActivityAttributes;
  using larkspire::shared::ElantraActivityAttributes;
  // Kinds are compared with the constants of the shared activity types, so a new kind is drawn by
  // its name until it gets a branch here.
  ui::View card = activity.kind == ElantraActivityAttributes::kind ? carActivity(activity, now)
                  : activity.kind == DriveActivityAttributes::kind ? driveActivity(activity, now)
                                                                   : otherActivity(activity, now);
  // The activity's own id identifies the card, so two activities of the same kind remain distinct
  // in a list.
  return card.id(activity.id);
}

}  // namespace dovrin::widgets
