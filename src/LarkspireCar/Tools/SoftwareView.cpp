/*
 * Draws the software screen from the store's status document: version header, updater state,
 * actions, automatic settings and recent commits. body() rebuilds the sections from the store, and
 * each helper reads the document leniently, so a missing member becomes a fallback text or a
 * left-out row. A tap on a harmless action starts a task at once, while install and roll-back
 * first go through ask(), which fills the state the confirmation dialog is bound to. Around it all
 * runs a poll whose interval comes from the store, so the screen refreshes faster while work is
 * going on.
 */
#include "LarkspireCar/Tools/SoftwareView.h"

#include "LarkspireCar/Settings/ToastView.h"
#include "LarkspireCar/Tools/ToolsFormat.h"
#include "LarkspireCar/Tools/ToolsStyle.h"
#include "LarkspireCar/Tools/ToolsViews.h"
#include "platform/Checked.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

namespace larkspire::car {

using docread::flag;
using docread::member;
using docread::textOr;

namespace {

// A list of 12 is shown whole without a button; from 13 on the rest waits behind "Show all 13".
constexpr std::size_t firstCommits = 12;

// A finite percent gives a measured bar with a figure; a missing, infinite or NaN one gives a bar
// without a value, since neither rounding nor clamping could make sense of it.
ui::View progressRow(const std::string& title, const std::optional<std::string>& detail, std::optional<double> percent) {
  std::vector<ui::View> line{ui::Text(title).font(ui::Font::callout.weighted(ui::Weight::medium)), ui::Spacer()};
  std::vector<ui::View> rows;
  if (percent && std::isfinite(*percent)) {
    // The figure is rounded but not clamped, while the bar is held to 0 to 100: 104.6 reads "105%"
    // over a full bar. A value too large for the integer shows the missing mark instead.
    const auto shown = platform::checkedRound<std::int64_t>(*percent);  // halves away from zero
    const std::string text = shown ? std::to_string(*shown) + "%" : std::string(ToolsFormat::missing);
    line.push_back(ui::Text(text).monospacedDigit().foregroundStyle(ui::Paint::secondary));
    rows.push_back(ui::HStack(std::move(line)));
    rows.push_back(ui::ProgressView(std::min(std::max(*percent, 0.0), 100.0), 100).tint(ToolsColor::accent()));
  } else {
    rows.push_back(ui::HStack(std::move(line)));
    rows.push_back(ui::ProgressView().progressViewStyle("linear").tint(ToolsColor::accent()));
  }
  if (detail) rows.push_back(ui::Text(*detail).font(ui::Font::caption).foregroundStyle(ui::Paint::secondary));
  return ui::VStack(ui::Align::leading, 6, std::move(rows));
}

// A decimal integer with an optional sign; none when it does not parse or overflows.
std::optional<long long> integer(const std::string& text) {
  std::string_view s = text;
  // from_chars accepts a minus sign but no plus, so the plus is removed by hand: "+05" gives 5.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  long long value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string SoftwareView::describeCron(const std::optional<std::string>& cron, const std::optional<std::string>& timezone) {
  if (!cron) return std::string(ToolsFormat::missing);
  const std::string zone = timezone.value_or("");
  std::vector<std::string> pieces;
  std::string piece;
  // The added space ends the last field, which would otherwise never be pushed. Runs of spaces
  // yield no empty fields, because an empty piece is skipped.
  for (char c : *cron + " ") {
    if (c != ' ') {
      piece += c;
    } else if (!piece.empty()) {
      pieces.push_back(std::move(piece));
      // A moved-from string has no guaranteed content, so it is emptied before the next field is
      // collected.
      piece.clear();
    }
  }
  if (pieces.size() == 5 && pieces[2] == "*" && pieces[3] == "*" && pieces[4] == "*") {
    const auto minute = integer(pieces[0]);
    const auto hour = integer(pieces[1]);
    if (minute && hour) {
      // Room for any two values: 9 characters of text, up to 20 for each number, the colon and the
      // terminator make 51.
      char buf[64];
      std::snprintf(buf, sizeof buf, "Daily at %02lld:%02lld", *hour, *minute);
      return zone.empty() ? std::string(buf) : std::string(buf) + " " + zone;
    }
  }
  return zone.empty() ? *cron : *cron + " (" + zone + ")";
}

void SoftwareView::ask(ToolsConfirm request) { confirm_ = std::optional<ToolsConfirm>(std::move(request)); }

ui::View SoftwareView::hero(const JSONValue& status) {
  const auto installed = member(status, "installed");
  const std::string dash(ToolsFormat::missing);
  const std::string headline = tText(member(installed, "displayVersion")).value_or(textOr(member(installed, "version"), dash));
  // Restarting is tested first because the last document read may still say "parked" while the
  // zavod is away.
  ToolsPill pill = store.restarting() ? ToolsPill{"Restarting", ToolsColor::warning(), "arrow.clockwise"}
                   : store.parked()   ? ToolsPill{"Parked", ToolsColor::engaged(), "parkingsign"}
                                      : ToolsPill{"Driving", ToolsColor::warning(), "car.fill"};
  ui::View top = ui::HStack(
      ui::Align::firstTextBaseline, std::nullopt,
      {ui::VStack(ui::Align::leading, 2,
                  {ui::Text("Cindervale").font(ui::Font::caption.weighted(ui::Weight::semibold)).foregroundStyle(ui::Paint::secondary),
                   ui::Text(headline).font(ui::Font::system(44, ui::Weight::bold, ui::Design::rounded))}),
       ui::Spacer(), pill});
  ui::View stats = ui::HStack(ui::Align::center, 16,
                              {ToolsStat{"Branch", textOr(member(installed, "branch"), dash), std::nullopt, ToolsColor::accent()},
                               ToolsStat{"Version", textOr(member(installed, "version"), dash), std::nullopt},
                               ToolsStat{"Commit", ToolsFormat::shortText(tText(member(installed, "commit"))), std::nullopt}});
  return toolsGlass(ui::VStack(ui::Align::leading, 12, {std::move(top), std::move(stats)}));
}

// Rows run from the most pressing to background facts: the restart, the last request, running
// work, then the updater's own state. Several can show together, for instance a pending request
// above the progress of its stage.
ui::View SoftwareView::stateSection() {
  const auto updater = store.updater();
  const auto operations = store.operations();
  std::vector<ui::View> rows;
  if (store.restarting())
    rows.push_back(ui::HStack(ui::Align::center, 12,
                              {ui::ProgressView(), ui::Text("Restarting into the new version. This screen updates when the zavod is back.")
                                                       .font(ui::Font::callout)}));
  if (auto message = store.requestMessage()) {
    // requestMessage() returns only the text, so the state is read again here to choose the symbol
    // and colour.
    const bool failed = tText(member(store.request(), "state")) == "failed";
    rows.push_back(ui::Label(*message, failed ? "xmark.octagon" : "info.circle")
                       .foregroundStyle(failed ? ui::Paint(ToolsColor::critical()) : ui::Paint::primary));
  }
  const auto progress = store.progress();
  if (auto stage = tText(member(progress, "stage")))
    rows.push_back(progressRow(ToolsFormat::humanize(stage), tText(member(progress, "detail")), tNumber(member(progress, "percent"))));
  const auto fast = member(updater, "fast");
  // Background work gets a row only while it is under way; the stages "idle" and "updated" mean
  // nothing is running. No percent is passed, so the bar has no figure.
  if (auto stage = tText(member(fast, "stage")); stage && flag(member(fast, "background")) && *stage != "idle" && *stage != "updated")
    rows.push_back(progressRow("Background: " + ToolsFormat::humanize(stage), tText(member(fast, "detail")), std::nullopt));
  rows.push_back(ui::LabeledContent("State", ToolsFormat::humanize(textOr(member(updater, "state"), "unknown"))));
  // A downloaded update takes precedence over a merely found one, so at most one of the two labels
  // appears.
  if (flag(member(updater, "finalizedUpdateReady")))
    rows.push_back(ui::Label("An update is downloaded and ready to install", "checkmark.seal.fill").foregroundStyle(ToolsColor::engaged()));
  else if (flag(member(updater, "targetChangeFound")))
    rows.push_back(ui::Label("A newer version is available", "sparkles").foregroundStyle(ToolsColor::accent()));
  rows.push_back(ui::LabeledContent("Last checked", ToolsFormat::relative(ToolsFormat::dateIso(tText(member(updater, "lastCheckedAt"))))));
  // Unlike "Last checked", this row is left out when the date is missing or does not parse.
  if (auto fetched = ToolsFormat::dateIso(tText(member(updater, "lastFetchAt"))))
    rows.push_back(ui::LabeledContent("Last downloaded", ToolsFormat::relative(fetched)));
  if (auto target = tText(member(operations, "selectedTarget"))) rows.push_back(ui::LabeledContent("Update branch", *target));
  if (flag(member(member(updater, "osUpdate"), "required")))
    rows.push_back(ui::Label("This update includes an OS update", "cpu").font(ui::Font::footnote).foregroundStyle(ui::Paint::secondary));
  return ui::Section("Updater", std::move(rows));
}

ui::View SoftwareView::actionsSection() {
  const auto operations = store.operations();
  const auto installed = store.installed();
  // The two branches prefer different sources. With "beta" selected and "stable" installed,
  // download and install name "beta", while roll-back names "stable", the branch the device is on.
  const std::string target = tText(member(operations, "selectedTarget")).value_or(textOr(member(installed, "branch")));
  const std::string rollbackBranch = textOr(member(installed, "branch"), target);
  // Every action runs as a task of the screen, which holds the screen (and its store) until the
  // action ends; a confirmed one runs to its end when the screen leaves. It is for the zavod in
  // use when it is tapped or, for one that asks first, when the person is asked.
  auto act = [this](std::string action, std::optional<std::string> branch, bool restarts) {
    // The device is captured when act() is called, not when the task runs, so choosing another
    // zavod while the dialog is open does not redirect the action. The strings are moved into the
    // closure because the parameters end with this call.
    return [this, action = std::move(action), branch = std::move(branch), restarts,
            device = ToolsDevice::current()]() -> platform::Async<void> {
      co_await store.act(action, branch, restarts, device);
    };
  };
  // For actions without a restart: the store reads the status again right after them instead of
  // following the device.
  auto run = [this, act](std::string action, std::optional<std::string> branch) { spawnTask(act(action, branch, false)); };
  std::vector<ui::View> rows{
      ui::Button(ui::Label("Check for updates", "arrow.triangle.2.circlepath"), [run] { run("check", std::nullopt); })
          .disabled(!store.can("canCheck")),
      ui::Button(ui::Label("Download update", "arrow.down.circle"), [run, target] { run("download", target); })
          .disabled(!store.can("canDownload")),
      ui::Button(ui::Label("Install & restart", "arrow.up.circle.fill"),
                 [this, act, target] {
                   // act() is called as the dialog is built, which fixes branch and device to
                   // those its text was written for. The last argument, true, makes the store
                   // follow the restart.
                   ask(ToolsConfirm("Install the update and restart?",
                                    "The zavod will restart into the new version of " + target +
                                        ". Keep the car parked and the zavod powered until it's back.",
                                    "Restart & install", taskAction(act("install", target, true), ui::OnLeave::finish)));
                 })
          .disabled(!store.can("canInstall")),
      ui::Button(ui::Label("Restore previous version", "arrow.uturn.backward.circle"), ui::Role::destructive,
                 [this, act, rollbackBranch] {
                   ask(ToolsConfirm("Go back to the previous version?",
                                    "The zavod will restart into the previous version of " + rollbackBranch +
                                        ", and automatic downloads will be turned off.",
                                    "Restore previous version",
                                    taskAction(act("rollback", rollbackBranch, true), ui::OnLeave::finish)));
                 })
          .disabled(!store.can("canRollback")),
  };
  // Parking comes first since can() refuses everything without it. While busy no reason is given,
  // as the state section already shows the work; otherwise the device's own reason is used, or
  // none.
  std::string footer;
  if (!store.parked())
    footer = "Park the car to change software.";
  else if (!store.busy())
    footer = textOr(member(operations, "reason"));
  return ui::Section("Actions", std::move(rows), footer);
}

ui::View SoftwareView::automaticSection() {
  const auto operations = store.operations();
  std::vector<ui::View> rows{
      ui::LabeledContent("Automatic downloads", flag(member(operations, "automaticDownloads")) ? "On" : "Off"),
      ui::LabeledContent("Automatic installs", flag(member(operations, "automaticInstalls")) ? "On" : "Off"),
  };
  // The schedule only matters when installs are automatic, so its rows are hidden otherwise, even
  // if the device still sends one.
  if (flag(member(operations, "automaticInstalls"))) {
    rows.push_back(ui::LabeledContent(
        "Schedule", describeCron(tText(member(operations, "restartSchedule")), tText(member(operations, "restartTimezone")))));
    if (auto next = ToolsFormat::dateIso(tText(member(operations, "nextRestartAt"))))
      rows.push_back(ui::LabeledContent("Next install", ToolsFormat::stamp(next)));
  }
  const auto prepared = tText(member(operations, "preparedCommit"));
  // Shown only while the prepared commit differs from the installed one; once it is installed the
  // row disappears. An unknown installed commit counts as different.
  if (prepared && prepared != tText(member(store.installed(), "commit")))
    rows.push_back(ui::LabeledContent("Prepared", ToolsFormat::shortText(prepared)).font(ui::Font::body.designed(ui::Design::monospaced)));
  return ui::Section("Automatic", std::move(rows));
}

// Returns none without commits, so body() leaves out the whole section rather than show an empty
// heading.
std::optional<ui::View> SoftwareView::commitsSection() {
  const auto history = store.history;
  const auto recent = member(history, "recent");
  // "recent"."entries" when present (whatever it holds), else the "installed" list.
  const JSONValue source = member(recent, "entries").value_or(member(history, "installed").value_or(JSONValue()));
  // `list` can refer into `source`, so `source` has to stay a named local for as long as the rows
  // are built.
  const JSONValue::Array& list = source.array();
  if (list.empty()) return std::nullopt;
  const auto installedCommit = tText(member(store.installed(), "commit"));
  std::set<std::string> downloaded;
  if (auto d = member(history, "downloadedCommits"))
    for (const JSONValue& h : d->array())
      if (auto t = tText(h)) downloaded.insert(*t);
  // With 30 commits this is 12 until the list is expanded, then 30; the minimum keeps the loop
  // inside a shorter list.
  const std::size_t shown = *showAllCommits_ ? list.size() : std::min(list.size(), firstCommits);
  std::vector<ui::View> rows;
  for (std::size_t i = 0; i < shown; ++i) {
    const JSONValue& commit = list[i];
    const std::string hash = textOr(commit["hash"]);
    std::vector<ui::View> line{
        ui::Text(ToolsFormat::shortText(tText(commit["hash"]))).font(ui::Font::caption.designed(ui::Design::monospaced)).foregroundStyle(ui::Paint::secondary),
        ui::Text(ToolsFormat::stamp(ToolsFormat::dateIso(tText(commit["date"])))).font(ui::Font::caption).foregroundStyle(ui::Paint::secondary),
        ui::Spacer()};
    // Installed is tested first, so a commit that is also among the downloaded ones gets a single
    // pill. A missing hash reads as "" and must not match anything, hence the check for empty in
    // both tests.
    if (!hash.empty() && installedCommit == hash)
      line.push_back(ToolsPill{"Installed", ToolsColor::engaged(), std::nullopt});
    else if (!hash.empty() && downloaded.contains(hash))
      line.push_back(ToolsPill{"Downloaded", ToolsColor::info(), std::nullopt});
    rows.push_back(ui::VStack(ui::Align::leading, 4,
                              {ui::Text(textOr(commit["subject"], "Commit")).font(ui::Font::callout).lineLimit(3),
                               ui::HStack(ui::Align::center, 6, std::move(line))})
                       .id("commit-" + std::to_string(i)));
  }
  // Decided by the full length, not by what is shown, so the button stays after expanding and can
  // fold the list again.
  if (list.size() > firstCommits)
    rows.push_back(ui::Button(*showAllCommits_ ? "Show fewer" : "Show all " + std::to_string(list.size()),
                              [this] { showAllCommits_ = !*showAllCommits_; })
                       .buttonStyle("plain"));
  // The history's own branch is preferred, since the commits listed belong to it; the installed
  // branch is the fallback.
  const std::string branch = tText(member(recent, "branch")).value_or(textOr(member(store.installed(), "branch"), "branch"));
  return ui::Section("Recent commits on " + branch, std::move(rows));
}

ui::View SoftwareView::body() {
  std::vector<ui::View> sections;
  // Until a first document has arrived there is nothing to draw, so the load state stands alone
  // with the error, if any, and a load action.
  if (!store.status) {
    sections.push_back(ToolsLoadState{true, store.error, taskAction([this]() -> platform::Async<void> { co_await store.load(); })});
  } else {
    sections.push_back(ui::Section("", {toolsHeroRow(hero(*store.status))}));
    // Once a document is held, a failure only adds a banner and the last known state stays
    // readable below it.
    if (store.error) sections.push_back(ui::Section("", {ToolsBanner{*store.error}}));
    sections.push_back(stateSection());
    sections.push_back(actionsSection());
    sections.push_back(automaticSection());
    if (auto commits = commitsSection()) sections.push_back(std::move(*commits));
  }
  ui::View list = toolsBackground(ui::List(std::move(sections)))
                      .navigationTitle("Software")
                      .refreshable([this]() -> platform::Async<void> { co_await store.load(); });
  // Bound to the state that ask() fills, so setting it there is what brings up the dialog.
  list = toolsConfirm(std::move(list), ui::bind(confirm_));
  list = list.overlay(ToastView(ui::bind(store, &SoftwareStore::toast)), ui::Align::bottom);
  // The poll wraps the whole screen, so the dialog and the toast sit on the list itself.
  return toolsPoll(std::move(list), [this] { return store.pollInterval(); },
                   [this]() -> platform::Async<void> { co_await store.load(); });
}

}  // namespace larkspire::car
