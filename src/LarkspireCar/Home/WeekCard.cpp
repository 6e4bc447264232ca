/*
 * Shows the week's figures with a bar per day, and the last drive in detail. Both cards read
 * store.stats() inside the DashCard closure and choose between a status text and the content; only
 * the week card offers a retry, which awaits the store's refreshStats(). For the axis, label()
 * parses each day's date and writes it as a weekday in the same time zone. A date it cannot read
 * goes on the axis unchanged.
 */
#include "LarkspireCar/Home/WeekCard.h"

#include "LarkspireCar/Design/DashCard.h"
#include "LarkspireCar/Design/DriveFormat.h"
#include "LarkspireCar/Home/DriveAttention.h"

#include "platform/ui/Chart.h"
#include "platform/ui/Screen.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace larkspire::car {

namespace {

// "n drive" or "n drives": singular only for a count present and exactly 1.
std::string drivesText(std::optional<std::int64_t> drives) {
  return std::to_string(drives.value_or(0)) + " drive" + (drives == 1 ? "" : "s");
}


ui::View footnoteSecondary(std::string text) {
  return ui::Text(std::move(text)).font(ui::Font::footnote).foregroundStyle(ui::Paint::secondary);
}

}  // namespace

std::string WeekCard::label(const std::string& date, const std::optional<std::string>& tz) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::TimeZone> zone;
  if (tz) {
    // ICU answers an id it does not know with its "unknown" zone, not with null, so the comparison
    // below is what detects a bad id and lets the default zone step in.
    zone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(*tz)));
    if (*zone == icu::TimeZone::getUnknown()) zone.reset();
  }
  if (!zone) zone.reset(icu::TimeZone::createDefault());
  // The fixed POSIX locale keeps the reading of the date independent of the phone's language and
  // calendar settings.
  icu::SimpleDateFormat format(icu::UnicodeString(u"yyyy-MM-dd"), icu::Locale("en_US_POSIX"), status);
  if (U_FAILURE(status)) return date;
  // The format takes ownership of the calendar, and the calendar of the zone it is given. It
  // therefore gets a clone, as `zone` is used again for the weekday.
  format.adoptCalendar(new icu::GregorianCalendar(zone->clone(), icu::Locale("en_US_POSIX"), status));
  // Refuses impossible dates: a 30 February would otherwise roll over into March. It has to follow
  // adoptCalendar, because the setting is kept in the calendar.
  format.setLenient(false);
  icu::ParsePosition position(0);
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(date);
  const UDate parsed = format.parse(text, position);
  // Parsing may stop early without an error, so the end position is compared too: a date followed
  // by "T10:00" stops at 10 of 16 characters and is returned as it came.
  if (U_FAILURE(status) || position.getErrorIndex() >= 0 || position.getIndex() != text.length()) return date;

  icu::SimpleDateFormat weekday(icu::UnicodeString(u"EEE"), icu::Locale::getDefault(), status);
  if (U_FAILURE(status)) return date;
  // The parsed moment is midnight in `zone`. Written in a zone further west it would fall on the
  // day before and show the wrong weekday.
  weekday.setTimeZone(*zone);
  icu::UnicodeString out;
  weekday.format(parsed, out);
  std::string label;
  out.toUTF8String(label);
  return label;
}

ui::View WeekCard::view() const {
  DashboardStore& s = store;
  return DashCard("This Week", "calendar", [&]() -> ui::View {
    const auto& stats = s.stats();
    // Statistics that came without a week have nothing more to wait for: the card says so
    // instead of loading for ever.
    if (stats && !stats->week && !s.statsError()) return CardStatus{.empty = "No drives this week."}.view();
    // What is left here is no statistics at all, or statistics without a week together with an
    // error. The error decides between loading and a message.
    if (!stats || !stats->week) {
      return CardStatus{.loading = !s.statsError(),
                        .error = s.statsError(),
                        .retry = [&s] { ui::spawn([&s]() -> platform::Async<void> { co_await s.refreshStats(); }); }}
          .view();
    }
    const HomeAPI::Week& week = *stats->week;
    const bool metric = s.isMetric();
    const std::vector<HomeAPI::Day> days = week.days.value_or(std::vector<HomeAPI::Day>{});
    ui::View tiles =
        ui::HStack(ui::Align::firstTextBaseline, std::nullopt,
                   {
                       StatTile(DriveFormat::distance(week.distanceMeters, metric),
                                drivesText(week.drives) + " \u00B7 " + DriveFormat::duration(week.durationSeconds))
                           .view(),
                       StatTile(DriveFormat::percent(week.engagedPercent), "engaged", HomeStyle::engaged()).view(),
                       StatTile(DriveFormat::percent(week.aolPercent), "AOL steering", HomeStyle::pink()).view(),
                   });
    // A week can have figures but no list of days; the tiles then stay and a note takes the
    // chart's place.
    if (days.empty()) return ui::Group({tiles, footnoteSecondary("No drives this week.")});

    const std::string unit = DriveFormat::distanceUnit(metric);
    std::vector<ui::View> bars;
    for (const HomeAPI::Day& day : days) {
      // A day without a distance is drawn as 0 and so keeps its place on the axis. The bars follow
      // the order of the list.
      bars.push_back(ui::BarMark(ui::Plot("Day", label(day.date, week.timezone)),
                                 ui::Plot(unit, DriveFormat::distanceValue(day.distanceMeters.value_or(0), metric)))
                         .foregroundStyle(ui::Paint::gradientOf(HomeStyle::pink()))
                         .cornerRadius(4)
                         .id(day.id()));
    }
    // Used twice, as the visible line and as the chart's name for a screen reader. The zone is
    // added as received, even when label() fell back to the phone's own.
    std::string caption = "Distance per day (" + unit + ")";
    if (week.timezone) caption += " \u00B7 " + *week.timezone;
    ui::Frame chartFrame;
    chartFrame.height = 140;
    return ui::Group({
        tiles,
        ui::Chart(std::move(bars))
            .chartYAxis("leading: automatic marks with grid lines, values with 0 fraction digits")
            .frame(chartFrame)
            .accessibilityLabel(caption),
        ui::Text(caption).font(ui::Font::caption2).foregroundStyle(ui::Paint::secondary),
    });
  });
}

ui::View LastDriveCard::view() const {
  DashboardStore& s = store;
  return DashCard("Last Drive", "road.lanes", [&]() -> ui::View {
    const auto& stats = s.stats();
    // Missing statistics and missing drives are kept apart: the first means loading or an error,
    // the second that nothing has been saved.
    if (!stats) return CardStatus{.loading = !s.statsError(), .error = s.statsError()}.view();
    if (!stats->lastDrive) return CardStatus{.empty = "No saved drives yet."}.view();
    const HomeAPI::Drive& drive = *stats->lastDrive;
    const bool metric = s.isMetric();
    // The reason appears only for a drive explicitly marked incomplete; an absent flag hides it.
    // The average speed is not a stored figure but comes from distance and duration.
    return ui::Group({
        ui::Text(DriveFormat::when(DriveFormat::date(drive.startTime))).font(ui::Font::headline),
        ui::If(drive.complete == false && drive.reason.has_value(),
               [&] { return ui::Text(*drive.reason).font(ui::Font::footnote).foregroundStyle(HomeStyle::warning()); }),
        ui::Grid(ui::Align::leading, 12, 10,
                 {
                     ui::GridRow({StatTile(DriveFormat::distance(drive.distanceMeters, metric), "distance").view(),
                                  StatTile(DriveFormat::duration(drive.durationSeconds), "duration").view()}),
                     ui::GridRow({StatTile(DriveFormat::percent(drive.engagedPercent), "engaged", HomeStyle::engaged()).view(),
                                  StatTile(DriveFormat::speed(drive.distanceMeters, drive.durationSeconds, metric),
                                           "average speed")
                                      .view()}),
                 }),
        EngagementBar(drive.engagedPercent, drive.aolPercent).view(),
        footnoteSecondary(DriveFormat::percent(drive.aolPercent) + " AOL steering only \u00B7 " +
                          DriveFormat::duration(drive.aolSeconds)),
        DriveAttention(drive),
    });
  });
}

}  // namespace larkspire::car
