/*
 * Turns the store's statistics, monitor reading and model status into three device cards. The
 * models card draws a ring and a legend that match because both pass the same index to color().
 * The vitals card waits for a first reading, then keeps showing the last one and reports a later
 * failure in its footer. The model card takes its headline from running() and its badge colour
 * from healthTint(). These static helpers and meter() work from their arguments alone and need no
 * store.
 */
#include "LarkspireCar/Home/VitalsCard.h"

#include "LarkspireCar/Design/DashCard.h"
#include "LarkspireCar/Design/DriveFormat.h"

#include "platform/ui/Chart.h"
#include "platform/ui/Format.h"
#include "platform/ui/Screen.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace larkspire::car {

namespace {

// A locale number with exactly one fraction digit and its unit ("12.6 GB"); the missing mark
// alone for none, what is no number and what no figure can mean (beyond ±10^15).
std::string oneFraction(std::optional<double> value, std::string_view unit) {
  // The presence test comes first so that the dereference is valid. NaN fails the comparison, so
  // this one bound rejects it together with the infinities. A number the formatter declines ends
  // in the same missing mark.
  const bool sane = value && std::fabs(*value) <= platform::ui::format::kMaxWrittenNumber;
  auto text = sane ? platform::ui::format::number(*value, 1) : std::nullopt;
  return text ? *text + " " + std::string(unit) : std::string(DriveFormat::missing);
}

// The time of day in the locale's standard style, with seconds.
std::string timeOfDay(platform::Date at) {
  // The factory hands over ownership of the format, hence the unique_ptr. It may return null, in
  // which case the text is empty.
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, icu::Locale::getDefault()));
  if (!format) return {};
  icu::UnicodeString text;
  // ICU counts time in milliseconds since 1970 and since1970() in seconds: 1.5 becomes 1500.
  format->format(at.since1970() * 1000.0, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

// --- Recorded models ---

ui::Color ModelsShareCard::color(std::size_t index) {
  // Built once, on the first call; later calls only read it.
  static const std::array<ui::Color, 8> palette{HomeStyle::pink(), ui::Color::purple, ui::Color::blue,
                                                ui::Color::teal,   ui::Color::mint,   ui::Color::orange,
                                                ui::Color::yellow, ui::Color::gray};
  // The remainder keeps any index within the table: 8 gives pink again and 9 gives purple.
  return palette[index % palette.size()];
}

ui::View ModelsShareCard::view() const {
  const auto& stats = store.stats();
  if (!stats) return ui::Empty();
  const bool metric = store.isMetric();
  const std::vector<HomeAPI::ModelShare> models = stats->models.value_or(std::vector<HomeAPI::ModelShare>{});
  // The sum runs over every model, also those left out of the legend, so the legend's shares can
  // add up to less than 100 percent. A model without a distance adds 0.
  double total = 0;
  for (const auto& m : models) total += m.distanceMeters.value_or(0);
  return DashCard("Recorded Models", "cpu", [&]() -> ui::View {
    // Written as a negation so that a NaN total is caught as well as zero. It also guards the
    // division by `total` below.
    if (models.empty() || !(total > 0)) {
      return CardStatus{.empty = "Recorded models will appear as drives are saved."}.view();
    }
    std::vector<ui::View> sectors;
    std::vector<ui::View> legend;
    for (std::size_t i = 0; i < models.size(); ++i) {
      const HomeAPI::ModelShare& m = models[i];
      const double distance = m.distanceMeters.value_or(0);
      // Each model gets its sector before the legend limit is checked, so the ring stays complete
      // however long the list is.
      sectors.push_back(ui::SectorMark(ui::Plot("Distance", distance), 0.62, 1.5)
                            .cornerRadius(3)
                            .foregroundStyle(color(i))
                            .id(m.id()));
      // Only indexes 0 to 5 get a legend row. With seven models the last one is a yellow sector
      // without a row.
      if (i >= 6) continue;
      // Colour and id repeat those of the sector. The drive count compares the optional with 1, so
      // an absent count reads "0 drives". The share is this model's part of the total: 3000 m of
      // 4000 m is 75 percent.
      legend.push_back(
          ui::HStack(ui::Align::firstTextBaseline, 8,
                     {
                         ui::Circle().fill(color(i)).frame(8, 8),
                         ui::VStack(ui::Align::leading, 1,
                                    {
                                        ui::Text(m.name).font(ui::Font::footnote).weight(ui::Weight::semibold).lineLimit(1),
                                        ui::Text(std::to_string(m.drives.value_or(0)) + " drive" +
                                                 (m.drives == 1 ? "" : "s") + " \u00B7 " +
                                                 DriveFormat::distance(m.distanceMeters, metric))
                                            .font(ui::Font::caption2)
                                            .foregroundStyle(ui::Paint::secondary),
                                    }),
                         ui::Spacer(4),
                         ui::Text(DriveFormat::percent(distance / total * 100))
                             .font(ui::Font::footnote)
                             .monospacedDigit()
                             .foregroundStyle(ui::Paint::secondary),
                     })
              .id(m.id()));
    }
    return ui::HStack(ui::Align::center, 16,
                      {
                          ui::Chart(std::move(sectors)).frame(96, 96).accessibilityLabel("Recorded Models"),
                          ui::VStack(ui::Align::leading, 8, std::move(legend)),
                      });
  });
}

// --- Vitals ---

ui::View VitalsCard::meter(std::string caption, std::optional<double> value, std::string text, double warnAbove,
                          std::string barName) {
  // An absent value draws an empty bar, which is not hot for a limit above 0, while `text` still
  // shows whatever the caller wrote. Heat is judged before clamping: 120 against a limit of 85 is
  // hot and fills the bar to 100.
  const double v = value.value_or(0);
  const bool hot = v >= warnAbove;
  // A screen reader names the bar by what it measures (the caption, unless the bar shows another
  // figure than the text above it), not as a task in progress.
  if (barName.empty()) barName = caption;
  // `caption` is moved into the tile here, so the bar's name has to be copied from it beforehand.
  return ui::VStack(ui::Align::leading, 6,
                    {
                        StatTile(std::move(text), std::move(caption), hot ? HomeStyle::warning() : ui::Color::primary).view(),
                        ui::ProgressView(std::clamp(v, 0.0, 100.0), 100)
                            .progressViewStyle("linear")
                            .tint(hot ? HomeStyle::warning() : HomeStyle::pink())
                            .accessibilityLabel(std::move(barName)),
                    });
}

ui::View VitalsCard::view() const {
  DashboardStore& s = store;
  return DashCard("Zavod", "cpu.fill", [&]() -> ui::View {
    // With no reading yet, the monitor error alone decides what shows: without one the card is
    // loading, with one it gives the error. The retry captures the store by reference, so the
    // store must outlive it.
    if (!s.monitor()) {
      return CardStatus{.loading = !s.monitorError(),
                        .error = s.monitorError(),
                        .retry = [&s] {
                          ui::spawn([&s]() -> platform::Async<void> { co_await s.refreshVitals(false); });
                        }}
          .view();
    }
    // From here on a reading exists, and an error no longer hides the figures; it only changes the
    // footer.
    const HomeAPI::Monitor& m = *s.monitor();
    // A missing memory section and a missing percentage inside it end up as the same empty value.
    const std::optional<double> memory = m.memory ? m.memory->percent : std::nullopt;
    // The recording disk whole when the device reports one, else the main one.
    const std::optional<HomeAPI::Monitor::Storage> disk = m.recordingStorage ? m.recordingStorage : m.storage;
    // Stays empty when the disk or its total is missing or the total is 0, which also avoids
    // dividing by zero. 48 used of 64 gives 75, below the limit of 90; a missing used figure
    // counts as 0.
    std::optional<double> usedShare;
    if (disk && disk->totalGiB && *disk->totalGiB > 0) usedShare = disk->usedGiB.value_or(0) / *disk->totalGiB * 100;
    // The storage tile writes the free space while its bar fills with the used share. That is why
    // meter() gets a separate bar name for it, and why a high value is the one that warns.
    const std::string freeText = oneFraction(disk ? disk->freeGiB : std::nullopt, "GB");
    const std::string batteryText = oneFraction(m.batteryVoltage, "V");
    // An unknown voltage is taken as 13 and so does not warn; the tile then shows the missing mark
    // in the normal colour. 11.7 warns, 11.8 does not.
    const bool batteryLow = m.batteryVoltage.value_or(13) < 11.8;

    std::optional<ui::View> footer;
    // The error takes precedence over the update time, as the figures above it are then older than
    // the latest attempt. With neither, the footer is empty.
    if (const auto& error = s.monitorError()) {
      footer = ui::Label("Not updating: " + *error, "exclamationmark.triangle.fill")
                   .font(ui::Font::caption)
                   .foregroundStyle(HomeStyle::warning());
    } else if (const auto& updated = s.monitorUpdated()) {
      footer = ui::Text("Updated " + timeOfDay(*updated)).font(ui::Font::caption2).foregroundStyle(ui::Paint::secondary);
    }
    return ui::Group({
        ui::Grid(ui::Align::leading, 12, 14,
                 {
                     ui::GridRow({meter("CPU", m.cpuPercent, DriveFormat::percent(m.cpuPercent), 85),
                                  meter("Memory", memory, DriveFormat::percent(memory), 90)}),
                     ui::GridRow({meter("Storage free", usedShare, freeText, 90, "Storage used"),
                                  StatTile(batteryText, "12 V battery", batteryLow ? HomeStyle::warning() : ui::Color::primary)
                                      .view()}),
                     ui::GridRow({StatTile(DriveFormat::duration(m.uptimeSeconds), "uptime").view(),
                                  ui::Empty()}),  // a transparent cell that claims no size
                 }),
        footer.value_or(ui::Empty()),
    });
  });
}

// --- Driving model ---

std::string ModelCard::running(const HomeAPI::ModelStatus& model) {
  // The order of the cases matters: an active laboratory pair wins over everything else. Comparing
  // the optional with true makes an absent flag count as inactive.
  if (model.laboratory && model.laboratory->active == true) {
    // Each half falls back on its own, so a pair with one unknown name still shows the other, as
    // in "A / ?".
    return model.name(model.laboratory->lateralModel).value_or("?") + " / " +
           model.name(model.laboratory->longitudinalModel).value_or("?");
  }
  // Checked before the loaded name, so an unavailable model is not announced as running even if
  // its id still resolves.
  if (model.health == "unavailable") return "No running model";
  // A name that resolves wins over "loading"; the loading text appears just when there is no name
  // to show.
  if (auto loaded = model.name(model.loadedId)) return *loaded;
  if (model.health == "loading") return "Loading\u2026";
  return "Identity unverified";
}

// An absent health matches none of the literals and gets the secondary colour, as do "loading",
// "unavailable" and values not listed here.
ui::Color ModelCard::healthTint(const std::optional<std::string>& health) {
  if (health == "active") return HomeStyle::engaged();
  if (health == "failed" || health == "stale" || health == "identity-unavailable") return HomeStyle::warning();
  return ui::Color::secondary;
}

ui::View ModelCard::view() const {
  DashboardStore& s = store;
  return DashCard("Driving Model", "brain", [&]() -> ui::View {
           // Before the first status the card shows loading or the error, with no retry. Once a
           // status is there, a later model error does not replace it here.
           if (!s.model()) return CardStatus{.loading = !s.modelError(), .error = s.modelError()}.view();
           const HomeAPI::ModelStatus& m = *s.model();
           const ui::Color tint = healthTint(m.health);
           // Either source is enough: the model's own flag or the laboratory's. Absent flags count
           // as not pending.
           const bool pending = m.pendingNextStart == true || (m.laboratory && m.laboratory->pendingNextStart == true);
           return ui::Group({
               ui::HStack(ui::Align::firstTextBaseline, std::nullopt,
                          {
                              ui::Text(running(m)).font(ui::Font::title3).weight(ui::Weight::bold).lineLimit(2),
                              ui::Spacer(),
                              ui::Text(DriveFormat::titleCase(m.health.value_or("unknown")))
                                  .lineLimit(1)
                                  .font(ui::Font::caption)
                                  .weight(ui::Weight::semibold)
                                  .padding(ui::Edge::horizontal, 10)
                                  .padding(ui::Edge::vertical, 4)
                                  .background(tint.withOpacity(0.18), ui::Capsule())
                                  .foregroundStyle(tint),
                          }),
               ui::LabeledContent("Requested", m.name(m.requestedId).value_or(std::string(DriveFormat::missing))),
               ui::LabeledContent("Loaded", m.name(m.loadedId).value_or("None")),
               ui::If(m.variant.has_value(), [&] { return ui::LabeledContent("Variant", DriveFormat::titleCase(*m.variant)); }),
               ui::If(m.fallbackReason.has_value(),
                      [&] {
                        // The reason is dereferenced inside the closure, not while the arguments
                        // are built, since it may be absent. This relies on ui::If calling the
                        // body only when its condition holds.
                        return ui::Text("Fallback: " + DriveFormat::titleCase(*m.fallbackReason))
                            .font(ui::Font::footnote)
                            .foregroundStyle(HomeStyle::warning());
                      }),
               ui::If(pending,
                      [] {
                        return ui::Label("Changes on the next drive", "clock")
                            .font(ui::Font::footnote)
                            .foregroundStyle(ui::Paint::secondary);
                      }),
           });
         })
      .view()
      .font(ui::Font::subheadline);
}

}  // namespace larkspire::car
