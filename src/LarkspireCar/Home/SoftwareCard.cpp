/*
 * Shows the installed software, the updater's state and any work in progress. view() offers a
 * loading or error state with a retry until the store holds a reply, then replaces absent sections
 * with empty records so that the rows can be built without checking each section. The helpers
 * above it turn the versions, the progress and the time of the last check into display text.
 */
#include "LarkspireCar/Home/SoftwareCard.h"

#include "LarkspireCar/Design/DashCard.h"
#include "LarkspireCar/Design/DriveFormat.h"

#include "platform/ui/Screen.h"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace larkspire::car {

namespace {

// `at` told relative to now, with named terms ("yesterday") where the locale has them and units
// spelled out ("in 3 hours", "5 minutes ago").
std::string relativeToNow(platform::Date at) {
  // Positive for a moment to come and negative for one gone by. The sign goes on to the formatter,
  // which picks "in" or "ago" from it.
  const double seconds = at.since1970() - platform::Date::now().since1970();
  const double span = std::fabs(seconds);
  struct Step {
    double length;
    URelativeDateTimeUnit unit;
  };
  // Longest first, because the loop stops at the first step that fits. Months count as 30 days and
  // years as 365, which is close enough for a rough age.
  static constexpr Step steps[] = {
      {365 * 86400.0, UDAT_REL_UNIT_YEAR}, {30 * 86400.0, UDAT_REL_UNIT_MONTH}, {7 * 86400.0, UDAT_REL_UNIT_WEEK},
      {86400.0, UDAT_REL_UNIT_DAY},        {3600.0, UDAT_REL_UNIT_HOUR},        {60.0, UDAT_REL_UNIT_MINUTE},
  };
  // Used as it stands when the span is under a minute and no step fits.
  double amount = std::trunc(seconds);
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  for (const Step& step : steps) {
    if (span >= step.length) {
      // Cuts towards zero, so a unit is counted only once it is complete. 90000 seconds ago is
      // -1.04 days and becomes -1, "yesterday" in English; 200 seconds ago becomes -3 minutes.
      amount = std::trunc(seconds / step.length);
      unit = step.unit;
      break;
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  // The null number format makes ICU use the locale's own.
  icu::RelativeDateTimeFormatter formatter(icu::Locale::getDefault(), nullptr, UDAT_STYLE_LONG,
                                           UDISPCTX_CAPITALIZATION_NONE, status);
  if (U_FAILURE(status)) return {};
  icu::UnicodeString text;
  formatter.format(amount, unit, text, status);
  std::string out;
  text.toUTF8String(out);
  // A failed format gives an empty string, never a half-built one.
  return U_FAILURE(status) ? std::string() : out;
}

std::string versionHeadline(const HomeAPI::Software::Installed& installed) {
  std::string text;
  // The display version comes first, and the separator is added only once there is text before it,
  // so a lone version stands without a dot.
  for (const auto& part : {installed.displayVersion, installed.version}) {
    if (!part) continue;
    if (!text.empty()) text += " \u00B7 ";
    text += *part;
  }
  return text.empty() ? "Unknown version" : text;
}

ui::View progressBlock(const HomeAPI::Software::Progress& progress) {
  std::string text;
  // The stage must be present, since it is dereferenced unchecked; view() calls this only when it
  // is. An empty stage is allowed and leaves the detail to stand alone, without a colon.
  if (!progress.stage->empty()) text = DriveFormat::titleCase(*progress.stage);
  if (progress.detail && !progress.detail->empty()) text += (text.empty() ? "" : ": ") + *progress.detail;
  // The bar appears only when a percentage was reported, and its value is held to the bar's range:
  // 130 draws as 100.
  return ui::VStack(ui::Align::leading, 4,
                    {
                        ui::Text(text).font(ui::Font::footnote),
                        ui::If(progress.percent.has_value(),
                               [&] { return ui::ProgressView(std::clamp(*progress.percent, 0.0, 100.0), 100); }),
                    });
}

}  // namespace

ui::View SoftwareCard::view() const {
  DashboardStore& s = store;
  return DashCard("Software", "arrow.triangle.2.circlepath", [&]() -> ui::View {
           // A reply in hand wins over an error: the error shows here only while there is no reply
           // at all. Until one of the two arrives, the card counts as loading.
           if (!s.software()) {
             return CardStatus{.loading = !s.softwareError(),
                               .error = s.softwareError(),
                               .retry = [&s] { ui::spawn([&s]() -> platform::Async<void> { co_await s.refreshSoftware(); }); }}
                 .view();
           }
           const HomeAPI::Software& sw = *s.software();
           const auto installed = sw.installed.value_or(HomeAPI::Software::Installed{});
           const auto updater = sw.updater.value_or(HomeAPI::Software::Updater{});
           const auto operations = sw.operations.value_or(HomeAPI::Software::Operations{});
           const auto lastChecked = HomeAPI::date(updater.lastCheckedAt);
           const auto& progress = operations.progress;
           // Optional values are dereferenced inside the closures, not in the arguments, where
           // they would be evaluated even when absent. finalizedUpdateReady has three cases: true
           // and false each have their own line, and an absent flag equals neither, so it shows
           // none.
           return ui::Group({
               ui::Text(versionHeadline(installed)).font(ui::Font::title3).weight(ui::Weight::bold),
               ui::LabeledContent("Branch", installed.branch.value_or(std::string(DriveFormat::missing))),
               ui::If(installed.commit.has_value(),
                      [&] {
                        // Seven characters are enough to recognise a commit. A shorter one is
                        // shown whole, as substr stops at the end.
                        return ui::LabeledContent("Commit", installed.commit->substr(0, 7)).design(ui::Design::monospaced);
                      }),
               ui::LabeledContent("Updater", DriveFormat::titleCase(updater.state.value_or("unavailable"))),
               ui::If(lastChecked.has_value(), [&] { return ui::LabeledContent("Last checked", relativeToNow(*lastChecked)); }),
               ui::If(updater.finalizedUpdateReady == true,
                      [] {
                        return ui::Label("Update ready: installs on the next restart", "arrow.down.circle.fill")
                            .font(ui::Font::footnote)
                            .weight(ui::Weight::semibold)
                            .foregroundStyle(HomeStyle::pink());
                      }),
               ui::If(updater.finalizedUpdateReady == false,
                      [] {
                        return ui::Text("No finalized update reported")
                            .font(ui::Font::footnote)
                            .foregroundStyle(ui::Paint::secondary);
                      }),
               ui::If(progress && progress->stage, [&] { return progressBlock(*progress); }),
               ui::If(operations.reason && !operations.reason->empty(),
                      [&] {
                        return ui::Text(*operations.reason).font(ui::Font::footnote).foregroundStyle(ui::Paint::secondary);
                      }),
           });
         })
      .view()
      .font(ui::Font::subheadline);
}

}  // namespace larkspire::car
