/*
 * Builds the tune screen from the store's latest report and starts the accept flow from it. body()
 * shows a load state until there is a report; after that it stacks the hero, the findings, the
 * steering chart, the status and the details, leaving out the chart and the details when they have
 * nothing to show. Accept on a card calls ask(), which only fills `confirm_`; the confirmed dialog
 * then runs the store's accept(). Polling and pull to refresh both go through the store's load(),
 * and the sections read the store afresh each time they are built.
 */
#include "LarkspireCar/Tools/TuneView.h"

#include "LarkspireCar/Settings/PageRoute.h"
#include "LarkspireCar/Settings/ToastView.h"
#include "LarkspireCar/Tools/SoftwareStore.h"
#include "LarkspireCar/Tools/ToolsFormat.h"
#include "LarkspireCar/Tools/ToolsStyle.h"
#include "LarkspireCar/Tools/ToolsViews.h"
#include "platform/Checked.h"
#include "platform/ui/Chart.h"
#include "platform/ui/Format.h"

#include <algorithm>
#include <set>
#include <cmath>
#include <utility>

namespace larkspire::car {

using docread::flag;
using docread::member;
using docread::textOr;

namespace {

// Titles kept out of the details list, matched to the letter. The steering response has its own
// chart, and the suggestion tables and the offroad hash feed TuneStore::findings(), so their raw
// form would only repeat them.
const std::set<std::string, std::less<>>& hiddenDetails() {
  static const std::set<std::string, std::less<>> titles{
      "Recorded steering response",      "Recorded route suggestions",    "Recorded coordinate recommendations",
      "Recorded suggestion sources",     "Recorded suggestion assessments", "Original completed route hash",
      "Offroad assessment hash"};
  return titles;
}

std::optional<double> number(const std::optional<JSONValue>& value) { return tNumber(value); }

// A value's text form; the mark for one that reads as a number no figure can be (1e300, "nan").
std::optional<std::string> figureText(const JSONValue& value) {
  auto text = value.string();
  if (const auto n = value.doubleValue(); text && n && !ToolsFormat::figure(n)) return std::string(ToolsFormat::missing);
  return text;
}

// A count written as a whole number; the missing mark for one out of range.
std::string whole(double value) {
  const auto count = platform::checkedTruncate<std::int64_t>(value);
  return count ? std::to_string(*count) : std::string(ToolsFormat::missing);
}

}  // namespace

// The range test also has to turn away a missing value, because the line after it dereferences.
std::string TuneView::compact(std::optional<double> value) {
  // A count: never below zero, nor past what number() writes out.
  if (!ToolsFormat::within(value, 0, ui::format::kMaxWrittenNumber)) return std::string(ToolsFormat::missing);
  return ui::format::compactNumber(*value).value_or(std::string(ToolsFormat::missing));
}

// Numbers get at most three fraction digits. Text is either shown as it stands or, when it looks
// like a code, put into words.
std::string TuneView::detailText(const JSONValue& value) {
  if (value.kind() == JSONValue::Kind::number) {
    const auto n = ToolsFormat::figure(value.doubleValue());
    return n ? TuneText::decimal(*n, 3) : std::string(ToolsFormat::missing);
  }
  const auto s = figureText(value);
  // A code is taken to be text with an underscore, no space and no "--". So
  // "waiting_for_ignition_off" becomes its sentence, while "left_gain checked" stays as written
  // because of the space.
  if (s && s->find('_') != std::string::npos && s->find(' ') == std::string::npos && s->find("--") == std::string::npos)
    return TuneText::reason(*s);
  return s.value_or("");
}

std::vector<ui::View> TuneView::fitRows(const std::optional<JSONValue>& fit) {
  std::vector<ui::View> rows;
  // A missing fit and an explicit null read the same to the person: there is no fit yet.
  if (!fit || tNull(*fit)) {
    rows.push_back(ui::LabeledContent("Fit", "Not yet"));
    return rows;
  }
  // Anything without members is treated as a single plain value. If it has no text, or empty text,
  // the section gets no fit row at all.
  if (fit->object().empty()) {
    if (auto text = figureText(*fit); text && !text->empty()) rows.push_back(ui::LabeledContent("Fit", *text));
    return rows;
  }
  for (const auto& [key, value] : fit->object())
    if (auto text = figureText(value)) rows.push_back(ui::LabeledContent(ToolsFormat::uncamel(key), *text).id("fit-" + key));
  return rows;
}

ui::View TuneView::FindingCard::valueBox(const std::string& title, const std::string& value, const ui::Color& color) {
  return ui::VStack(ui::Align::leading, 2,
                    {ui::Text(title).font(ui::Font::caption2.weighted(ui::Weight::semibold)).foregroundStyle(ui::Paint::secondary),
                     ui::Text(value).font(ui::Font::title3.weighted(ui::Weight::bold)).monospacedDigit().foregroundStyle(color)})
      .padding(ui::Edge::horizontal, 12)
      .padding(ui::Edge::vertical, 8)
      .background(color.withOpacity(0.1), ui::RoundedRectangle(12));
}

// The conversion lets a card stand wherever a view is expected. It holds no state of its own:
// `accepted` and `canAccept` are handed in by findingsSection() for each build.
TuneView::FindingCard::operator ui::View() const {
  std::vector<ui::View> rows{ui::Text(TuneText::heading(finding.parameter)).font(ui::Font::headline)};
  // A target gives the pair of boxes, with the mark under "Now" when the baseline is missing. A
  // finding with a change alone, as the route suggestions give, gets a single box, and one with
  // neither shows no figure.
  if (finding.target) {
    rows.push_back(ui::HStack(ui::Align::center, 10,
                              {valueBox("Now", TuneText::percent(finding.baseline), ui::Color::secondary),
                               ui::Image("arrow.right").foregroundStyle(ui::Paint::tertiary),
                               valueBox("Suggested", TuneText::percent(finding.target), ToolsColor::accent())}));
  } else if (finding.delta) {
    std::string text = TuneText::percent(finding.delta);
    // A negative change already carries its sign, and the missing mark must not get one. A delta
    // of 0.02 is shown as "+2%".
    if (*finding.delta > 0 && text != ToolsFormat::missing) text = "+" + text;
    rows.push_back(valueBox("Change", text, ToolsColor::accent()));
  }
  if (!finding.reason.empty())
    rows.push_back(ui::Text(TuneText::reason(finding.reason)).font(ui::Font::footnote).foregroundStyle(ui::Paint::secondary));
  std::vector<ui::View> bottom;
  // A count below zero counts nothing: no line, as for none.
  if (finding.windows && *finding.windows >= 0)
    bottom.push_back(ui::Text(std::to_string(*finding.windows) + " recorded windows").font(ui::Font::caption).foregroundStyle(ui::Paint::tertiary));
  bottom.push_back(ui::Spacer());
  // The pill goes before the button, so a finding accepted in this store is not offered again. A
  // finding that is neither accepted nor acceptable() gets no control, since the store would
  // refuse to send it.
  if (accepted)
    bottom.push_back(ToolsPill{"Accepted for next drive", ToolsColor::engaged(), "checkmark"});
  else if (finding.acceptable())
    bottom.push_back(ui::Button("Accept", accept)
                         .buttonStyle("borderedProminent")
                         .tint(ToolsColor::accent())
                         .controlSize("small")
                         .disabled(!canAccept)
                         .accessibilityIdentifier("accept-" + finding.parameter));
  rows.push_back(ui::HStack(std::move(bottom)));
  return ui::VStack(ui::Align::leading, 10, std::move(rows)).padding(ui::Edge::vertical, 4);
}

// Only opens the dialog; nothing is sent before the person confirms. The text shows the finding as
// it was on the card, and accept() later compares that same finding with a fresh report.
void TuneView::ask(const TuneFinding& finding) {
  // The accept runs as a task of the screen, which holds the screen and its store until it ends,
  // also when the screen leaves; it is for the zavod whose finding the person is asked about.
  confirm_ = std::optional<ToolsConfirm>(ToolsConfirm(
      "Accept this finding?",
      TuneText::heading(finding.parameter) + ": " + TuneText::percent(finding.baseline) + " \u2192 " +
          TuneText::percent(finding.target) + ". It's saved for your next drive, and Auto Learn keeps reviewing it.",
      "Accept finding",
      taskAction([this, finding, device = ToolsDevice::current()]() -> platform::Async<void> {
        // Both captures are copies made when the dialog opens. A poll that replaces the report, or
        // a change of the device in use, while the dialog is up therefore cannot alter what is
        // being confirmed.
        co_await store.accept(finding, device);
      }, ui::OnLeave::finish),
      false));
}

ui::View TuneView::hero(const JSONValue& current) {
  const std::string status = textOr(current["status"], "unknown");
  const bool applied = flag(member(member(current, "application"), "applied"));
  const auto progress = current["progress"];
  // A missing count is 0; one below zero or past what can be written is shown as the mark and
  // fills nothing of the gauge.
  const auto blocksRead = number(member(progress, "blocks"));
  // Keeps three cases apart: no count gives 0, a count in range gives itself, and one out of range
  // gives nothing, which the "Windows" figure shows as the mark.
  const auto counted = blocksRead ? ToolsFormat::within(blocksRead, 0, ui::format::kMaxWrittenNumber) : 0.0;
  const double blocks = counted.value_or(0);
  // At least 1, so the gauge never divides by zero when the report gives no requirement or gives
  // 0. With 12 blocks of 20 the gauge stands at 0.6; with 30 of 20 it is capped at 1.
  const double required = std::max(1.0, number(member(progress, "requiredBlocks")).value_or(0));
  // A status without an entry, "unknown" included, is humanized instead of being left blank.
  const auto known = TuneText::status().find(status);
  const std::string statusText = known != TuneText::status().end() ? known->second : ToolsFormat::humanize(status);
  std::vector<ui::View> top{applied ? ToolsPill{statusText, ToolsColor::engaged(), "checkmark.seal.fill"}
                                    : ToolsPill{statusText, ToolsColor::accent(), "dot.radiowaves.up.forward"},
                            ui::Spacer()};
  // Only an explicit false marks the report as stale; a report that says nothing about freshness
  // gets no pill.
  if (auto fresh = current["fresh"]; fresh && fresh->boolValue() == false)
    top.push_back(ToolsPill{"Stale", ToolsColor::warning(), std::nullopt});
  std::vector<ui::View> rows{
      ui::HStack(std::move(top)),
      ui::HStack(ui::Align::center, 16,
                 {ToolsStat{"Samples", compact(number(member(progress, "samples"))), std::nullopt, ToolsColor::accent()},
                  ToolsStat{"Windows", ToolsFormat::number(counted, 0), "of " + whole(required) + " needed"}}),
      ui::Gauge(std::min(blocks / required, 1.0), 0, 1)
          .tint(blocks >= required ? ToolsColor::engaged() : ToolsColor::accent())
          .accessibilityLabel("Windows"),
  };
  if (auto reason = tText(current["reason"]))
    rows.push_back(ui::Text(TuneText::reason(reason)).font(ui::Font::callout).foregroundStyle(ui::Paint::secondary));
  return toolsGlass(ui::VStack(ui::Align::leading, 14, std::move(rows)), Theme::radiusCard, ToolsColor::engaged());
}

ui::View TuneView::findingsSection() {
  // Worked out once for the section, since each call to findings() goes through the report's
  // tables again.
  const auto findings = store.findings();
  if (findings.empty())
    return ui::Section("Drive review",
                       {ui::Text("Nothing to review. Your tune stays as it is.").foregroundStyle(ui::Paint::secondary)});
  const bool can = store.canAccept();
  std::vector<ui::View> cards;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    // `f` refers into the local list, which is gone once this method returns. The button's lambda
    // captures it by copy, so a later tap still has its finding.
    const TuneFinding& f = findings[i];
    // Two findings may share a parameter: the position keeps their rows apart.
    cards.push_back(ui::View(FindingCard{f, store.accepted.contains(f.parameter), can, [this, f] { ask(f); }})
                        .id("finding-" + std::to_string(i) + "-" + f.parameter));
  }
  return ui::Section("Suggestions from your drive", std::move(cards),
                     can ? "Accepting saves a value for your next drive. Auto Learn stays on for that setting."
                         : "Park the car to accept a suggestion.");
}

// Gives nothing when the report has no points, and body() then leaves the section out. Each row
// holds a time, the requested value and the actual value, in that order.
std::optional<ui::View> TuneView::steeringSection() {
  const auto entry = member(store.details(), "Recorded steering response");
  const auto points = member(entry, "points");
  if (!points || points->array().empty()) return std::nullopt;
  const auto& rows = points->array();
  // Times are counted from the first row, so the axis starts near zero whatever the device's clock
  // read. If that cell can't be read, the times stay as recorded.
  const double start = number(rows.front()[0]).value_or(0);
  const std::string unit = tText(member(entry, "domain")) == "steering_angle" ? "\u00b0" : "m/s\u00b2";
  std::vector<ui::ChartPoint> requested, actual;
  requested.reserve(rows.size());
  actual.reserve(rows.size());
  for (const JSONValue& row : rows) {
    auto t = number(row[0]), r = number(row[1]), a = number(row[2]);
    // A row with one unreadable cell is dropped from both lines, so they keep the same times and
    // stay comparable point by point.
    if (!t || !r || !a) continue;
    // Nanoseconds to the seconds of the axis label: a row 2,500,000,000 after the first lands at
    // 2.5.
    const double x = (*t - start) / 1e9;
    requested.push_back({x, *r});
    actual.push_back({x, *a});
  }
  const std::string title = "How your car followed steering";
  // Each line is thinned to a bounded number of points, whatever the drive's length. The car's
  // line is drawn first and wider, so the requested one stays in view where the car follows it
  // closely; the legend keeps the scale's order.
  ui::View chart = ui::Chart({ui::LineSeries("Car", actual).lineWidth(3.5), ui::LineSeries("Requested", requested).lineWidth(1.5)})
                       .chartForegroundStyleScale({{"Requested", ToolsColor::accent()}, {"Car", ToolsColor::engaged()}})
                       .chartXAxisLabel("seconds")
                       .chartYAxisLabel(unit)
                       .frame(ui::Frame{.height = 180, .maxWidth = ui::infinity})
                       .accessibilityLabel(title);
  const auto segment = tInt(member(entry, "segment"));
  const std::string footer = "Requested vs actual steering from drive " + textOr(member(entry, "route")) + ", segment " +
                             std::to_string(segment.value_or(0)) + ".";
  return ui::Section(title,
                     {std::move(chart),
                      ui::HStack(ui::Align::center, 16,
                                 {ToolsStat{"Typical miss", ToolsFormat::number(number(member(entry, "error_rms")), 3), unit},
                                  ToolsStat{"Windows", ToolsFormat::number(number(member(entry, "windows")), 0), std::nullopt}})},
                     footer);
}

// Mixes two parts of the report: `preference` gives the switch, the vehicle, the controller and
// whether the car is parked, while `current` gives what is applied and the fit. Vehicle,
// controller and reason rows are left out when they have no text.
ui::View TuneView::statusSection(const JSONValue& current) {
  const auto pref = store.preference();
  const auto application = current["application"];
  std::vector<ui::View> rows{
      ui::LabeledContent("Auto Learn", flag(member(pref, "enabled")) ? "On" : "Off"),
      ui::LabeledContent("Applied now", flag(member(application, "applied")) ? "Yes" : "No"),
  };
  if (auto reason = tText(member(application, "reason")))
    rows.push_back(ui::Text(TuneText::reason(reason)).font(ui::Font::footnote).foregroundStyle(ui::Paint::secondary));
  // fitRows() returns a fresh list that lives until the loop ends, so its rows can be moved out.
  for (ui::View& row : fitRows(current["fit"])) rows.push_back(std::move(row));
  if (auto vehicle = tText(member(pref, "vehicle"))) rows.push_back(ui::LabeledContent("Vehicle", *vehicle));
  if (auto controller = tText(member(pref, "controller")))
    rows.push_back(ui::LabeledContent("Controller", ToolsFormat::humanize(controller)));
  rows.push_back(ui::LabeledContent("Car", flag(member(pref, "parked")) ? "Parked" : "Not parked"));
  rows.push_back(ui::NavigationLink(PageRoute{"torque", "Steering & Torque"}, ui::Text("Steering settings")));
  return ui::Section("Status", std::move(rows));
}

std::optional<ui::View> TuneView::detailsSection() {
  const auto details = store.details();
  if (!details) return std::nullopt;
  std::vector<ui::View> rows;
  for (const auto& [title, value] : details->object()) {  // ordered by title, byte by byte
    // A value without a text form has nothing to show under its title, so its row is skipped.
    if (hiddenDetails().contains(title) || !value.string()) continue;
    rows.push_back(ui::VStack(ui::Align::leading, 2,
                              {ui::Text(title).font(ui::Font::caption).foregroundStyle(ui::Paint::secondary),
                               ui::Text(detailText(value)).font(ui::Font::callout)})
                       .id("detail-" + title));
  }
  // With each entry hidden or skipped there is no group at all, instead of one that opens onto
  // nothing.
  if (rows.empty()) return std::nullopt;
  // The open state is bound to a member of the screen, so rebuilding the rows after a poll doesn't
  // depend on the group to remember it.
  return ui::Section("", {ui::DisclosureGroup("Analysis details", ui::bind(detailsOpen_), std::move(rows))});
}

ui::View TuneView::body() {
  std::vector<ui::View> sections;
  const auto current = store.current();
  // Before the first report the screen has only the load state, which carries the store's error
  // and an action to load again.
  if (!current) {
    sections.push_back(ToolsLoadState{true, store.error, taskAction([this]() -> platform::Async<void> { co_await store.load(); })});
  } else {
    // A failed read keeps the earlier report, so its error goes above the sections as a banner and
    // the last known tune stays readable.
    if (store.error) sections.push_back(ui::Section("", {ToolsBanner{*store.error}}));
    sections.push_back(ui::Section("", {toolsHeroRow(hero(*current))}));
    sections.push_back(findingsSection());
    if (auto steering = steeringSection()) sections.push_back(std::move(*steering));
    sections.push_back(statusSection(*current));
    if (auto details = detailsSection()) sections.push_back(std::move(*details));
  }
  // Shared by the refresh gesture and the poll. The result of load() can be dropped because the
  // store has already recorded the outcome in `report` or `error`.
  auto load = [this]() -> platform::Async<void> { co_await store.load(); };
  ui::View list = toolsBackground(ui::List(std::move(sections))).navigationTitle("Your Tune").refreshable(load);
  list = toolsConfirm(std::move(list), ui::bind(confirm_));
  list = list.overlay(ToastView(ui::bind(store, &TuneStore::toast)), ui::Align::bottom);
  // The poll wraps the whole screen, so the dialog and the toast sit on the list itself.
  return toolsPoll(std::move(list), 2.0, load);
}

}  // namespace larkspire::car
