/*
 * Builds three dashboard cards from the statistics the store holds: totals, personal records and
 * recent drives. Each view() looks at store.stats() first and yields ui::Empty() while it is
 * absent; the totals also need stats->totals. The body is then built in a closure handed to
 * DashCard, where missing lists and counts fall back to empty or 0. Data flows back in one place:
 * the button of a recent drive spawns a task that awaits the store's setIgnored, and the store's
 * ignoring() set disables that button.
 */
#include "LarkspireCar/Home/TotalsCard.h"

#include "LarkspireCar/Design/DashCard.h"
#include "LarkspireCar/Design/DriveFormat.h"

#include "platform/ui/Screen.h"

#include <map>

namespace larkspire::car {

namespace {

ui::View captionNote(std::string text) {
  return ui::Text(std::move(text)).font(ui::Font::caption).foregroundStyle(ui::Paint::secondary);
}

// The suffix is empty for exactly 1 and "s" for the rest, 0 included; the callers below pass
// counts above zero.
std::string plural(std::int64_t n) { return n == 1 ? "" : "s"; }

}  // namespace

// --- Totals ---

ui::View TotalsCard::view() const {
  // A reference to the store's optional, not a copy. The closure below captures it and the other
  // locals by reference, so it has to run before view() returns.
  const auto& stats = store.stats();
  if (!stats || !stats->totals) return ui::Empty();
  const HomeAPI::Totals& totals = *stats->totals;
  const bool metric = store.isMetric();
  // Missing counts read as 0. The drive count serves twice, under the distance and as the
  // denominator of the AOL tile: 3 of 12 reads "AOL · 3/12 measured".
  const std::string drives = std::to_string(totals.drives.value_or(0));
  const std::string aolDrives = std::to_string(totals.aolDrives.value_or(0));
  return DashCard("Your Driving", "chart.bar.fill", [&] {
    std::vector<ui::View> rows{
        ui::Grid(ui::Align::leading, 12, 10,
                 {
                     ui::GridRow({StatTile(DriveFormat::distance(totals.distanceMeters, metric),
                                           "saved history \u00B7 " + drives + " drives")
                                      .view(),
                                  StatTile(DriveFormat::duration(totals.durationSeconds), "time on the road").view()}),
                     ui::GridRow({StatTile(DriveFormat::percent(totals.engagedPercent()), "engaged", HomeStyle::engaged())
                                      .view(),
                                  StatTile(DriveFormat::percent(totals.aolPercent),
                                           "AOL \u00B7 " + aolDrives + "/" + drives + " measured", HomeStyle::pink())
                                      .view()}),
                 }),
    };
    // Notes follow the grid just for counts that are present and above zero. One partial route
    // reads "1 incomplete drive", two read "2 incomplete drives"; both notes can show together.
    if (const auto& coverage = stats->coverage) {
      if (coverage->partialRoutes && *coverage->partialRoutes > 0) {
        const std::int64_t n = *coverage->partialRoutes;
        rows.push_back(captionNote("Totals include recorded portions of " + std::to_string(n) + " incomplete drive" +
                                   plural(n) + ". Records use complete drives."));
      }
      if (coverage->ignoredRoutes && *coverage->ignoredRoutes > 0) {
        const std::int64_t n = *coverage->ignoredRoutes;
        rows.push_back(captionNote(std::to_string(n) + " drive" + plural(n) + " excluded from stats."));
      }
    }
    return ui::Group(std::move(rows));
  });
}

// --- Records ---

std::string RecordsCard::symbol(const std::string& id) {
  // Static, so the table is built on the first call and shared by later ones. An id outside it is
  // not added by the lookup.
  static const std::map<std::string, std::string> symbols{
      {"longestDrive", "road.lanes"},       {"mostEngagedDay", "steeringwheel"},
      {"bestWeek", "calendar"},             {"highestStreak", "flame.fill"},
      {"longestUndistractedDrive", "eye.fill"}, {"cleanDriveStreak", "checkmark.seal.fill"},
  };
  auto it = symbols.find(id);
  return it == symbols.end() ? "star.fill" : it->second;
}

ui::View RecordsCard::view() const {
  const auto& stats = store.stats();
  // No statistics means no card at all, while statistics without records still give a card, with a
  // text saying when records will appear.
  if (!stats) return ui::Empty();
  const bool metric = store.isMetric();
  const std::vector<HomeAPI::Record> records = stats->records.value_or(std::vector<HomeAPI::Record>{});
  // The stated return type lets the two returns yield different kinds of view; a deduced one would
  // demand the very same type from both.
  return DashCard("Personal Records", "trophy.fill", [&]() -> ui::View {
    if (records.empty()) return CardStatus{.empty = "Records will appear as drives are saved."}.view();
    ui::Frame iconFrame;
    iconFrame.width = 20;
    // A record without a label is captioned with its id in title case, so a kind missing from
    // symbol() still gets a star and a readable name.
    auto cell = [&](const HomeAPI::Record& record) {
      return ui::HStack(ui::Align::top, 8,
                        {
                            ui::Image(symbol(record.id)).foregroundStyle(HomeStyle::pink()).frame(iconFrame),
                            StatTile(DriveFormat::record(record.value, record.unit, metric),
                                     record.label.value_or(DriveFormat::titleCase(record.id)))
                                .view(),
                        });
    };
    // The same item is passed twice, which gives two columns alike. Its alignment is set before
    // the copies are made.
    ui::GridItem column = ui::GridItem::flexible(10);
    column.alignment = ui::Align::topLeading;
    return ui::LazyVGrid({column, column}, ui::Align::leading, 12,
                         {ui::ForEach(records, &HomeAPI::Record::id, cell)});
  });
}

// --- Recent drives ---

ui::View RecentDrivesCard::view() const {
  // The button closures capture this reference and so refer to the store itself, not to the card,
  // which may be gone when the button is pressed. The store must outlive the buttons and the tasks
  // they spawn.
  DashboardStore& s = store;
  const auto& stats = s.stats();
  if (!stats) return ui::Empty();
  const bool metric = s.isMetric();
  const std::vector<HomeAPI::Drive> drives = stats->recentDrives.value_or(std::vector<HomeAPI::Drive>{});
  return DashCard("Recent Drives", "clock.arrow.circlepath", [&]() -> ui::View {
    if (drives.empty()) return CardStatus{.empty = "No saved drives yet."}.view();
    std::vector<ui::View> lines;
    for (const HomeAPI::Drive& drive : drives) {
      // An absent flag counts as included. Ignored drives stay in the list at half opacity, so
      // that their button can bring them back.
      const bool ignored = drive.ignored.value_or(false);
      ui::View row =
          ui::VStack(ui::Align::leading, 6,
                     {
                         ui::HStack(ui::Align::firstTextBaseline, std::nullopt,
                                    {
                                        ui::Text(DriveFormat::when(DriveFormat::date(drive.startTime))),
                                        ui::Spacer(),
                                        ui::Text(DriveFormat::distance(drive.distanceMeters, metric)).monospacedDigit(),
                                    })
                             .font(ui::Font::subheadline)
                             .weight(ui::Weight::semibold),
                         EngagementBar(drive.engagedPercent, drive.aolPercent, 5).view(),
                         ui::HStack({
                                        ui::Text(DriveFormat::duration(drive.durationSeconds) + " \u00B7 " +
                                                 DriveFormat::percent(drive.engagedPercent) + " engaged"),
                                        ui::Spacer(),
                                        ui::Button(ignored ? "Include in stats" : "Ignore in stats",
                                                   [&s, routeId = drive.routeId, ignored] {
                                                     // The id and flag are captured by value, since
                                                     // `drives` is a local list that is gone by the time
                                                     // of a press.
                                                     ui::spawn([&s, routeId, ignored]() -> platform::Async<void> {
                                                       // Sends the opposite of the flag the row was built
                                                       // with. A repeated press from the same row therefore
                                                       // asks for the same value again instead of flipping
                                                       // it back.
                                                       co_await s.setIgnored(routeId, !ignored);
                                                     });
                                                   })
                                            .buttonStyle("borderless")
                                            .disabled(s.ignoring().contains(drive.routeId))
                                            .id("ignore:" + drive.routeId),
                                    })
                             .font(ui::Font::caption)
                             .foregroundStyle(ui::Paint::secondary),
                     })
              .opacity(ignored ? 0.5 : 1)
              .id("drive:" + drive.routeId);
      lines.push_back(std::move(row));
      // No divider after the last drive (nor after any drive that shares its id).
      if (drive.id() != drives.back().id()) lines.push_back(ui::Divider());
    }
    return ui::Group(std::move(lines));
  });
}

}  // namespace larkspire::car
