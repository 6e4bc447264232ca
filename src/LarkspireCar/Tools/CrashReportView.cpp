/*
 * Lists the device's crash reports and shows the text of one. The list is drawn from a polled
 * document, and each row links to a report by id, passing its name along for the title. The report
 * screen fetches its text when it appears and again on request, through the same load(). Both
 * screens shorten names with the same title() function.
 */
#include "LarkspireCar/Tools/CrashReportView.h"

#include "LarkspireCar/Tools/DiagnosticsRead.h"
#include "LarkspireCar/Tools/LogTextView.h"
#include "LarkspireCar/Tools/ToolsAPI.h"
#include "LarkspireCar/Tools/ToolsFormat.h"
#include "LarkspireCar/Tools/ToolsPoll.h"
#include "LarkspireCar/Tools/ToolsRoute.h"
#include "LarkspireCar/Tools/ToolsStyle.h"
#include "LarkspireCar/Tools/ToolsViews.h"
#include "platform/Task.h"

#include <exception>
#include <utility>
#include <vector>

namespace larkspire::car {

using diagnostics::number;

// Splits the name at underscores, dropping empty pieces, and keeps the last piece when there are
// at least three. So "a_b_c" becomes "c", while "a__b" has only two pieces and is returned whole.
std::string CrashReportsView::title(std::string_view name) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= name.size()) {
    // With no underscore left, find gives npos and min turns it into the name's length. The last
    // piece is then taken, and start moves past the end, which stops the loop.
    const std::size_t end = std::min(name.find('_', start), name.size());
    if (end > start) pieces.push_back(name.substr(start, end - start));
    start = end + 1;
  }
  return pieces.size() < 3 ? std::string(name) : std::string(pieces.back());
}

std::optional<std::string> CrashReportsView::footer(const JSONValue& reply) {
  const auto& reports = diagnostics::array(reply["reports"]);
  const auto storage = number(reply["storageBytes"]);
  // Needs both a listed report and a storage figure; otherwise there is no footer.
  if (reports.empty() || !storage) return std::nullopt;
  // The device's own count is preferred to the number of rows: a reportCount of 40 with 25 listed
  // reads "40 reports".
  const std::int64_t count = tInt(reply["reportCount"]).value_or(static_cast<std::int64_t>(reports.size()));
  return std::to_string(count) + " reports \u00b7 " + ToolsFormat::bytes(storage);
}

ui::View CrashReportsView::body() {
  auto content = [&](const JSONValue& reply) {
    std::vector<ui::View> sections;
    std::vector<ui::View> rows;
    const auto& reports = diagnostics::array(reply["reports"]);
    if (reports.empty())
      rows.push_back(ui::ContentUnavailable("No crash reports", "checkmark.seal", "Nothing has crashed recently."));
    for (std::size_t i = 0; i < reports.size(); ++i) {
      const JSONValue& entry = reports[i];
      const std::string name = tText(entry["name"]).value_or("Report");
      // The dot keeps to the date's line (a no-break space before it).
      const std::string detail = ToolsFormat::stamp(ToolsFormat::dateSeconds(number(entry["modifiedAt"]))) + "\u00a0\u00b7 " +
                                 ToolsFormat::bytes(number(entry["size"]));
      // The id in the route is what the report screen fetches by; the view id is only the row's
      // position.
      rows.push_back(
          ui::NavigationLink(ToolsRoute::crashReport(tText(entry["id"]).value_or(""), name),
                             ui::VStack(ui::Align::leading, 3,
                                        {ui::Text(title(name)).font(ui::Font::callout.weighted(ui::Weight::medium)).lineLimit(2),
                                         ui::Text(detail).font(ui::Font::caption).foregroundStyle(ui::Paint::secondary)}))
              .id("report-" + std::to_string(i)));
    }
    sections.push_back(ui::Section("", std::move(rows), footer(reply).value_or("")));
    return sections;
  };
  return diagnostics::documentList(toolsDocumentSections(doc, content), "Crash Reports", doc, 30);
}

platform::Async<void> CrashReportView::load() {
  std::optional<JSONValue> reply;
  std::optional<std::string> failure;
  try {
    reply = co_await ToolsAPI::get("crash-reports/" + ToolsAPI::encode(id_), ToolsAPI::textLimit);
  } catch (const platform::CancellationError&) {
    throw;
  } catch (const std::exception& e) {
    failure = ToolsAPI::describe(e);
  }
  // Throws when the task was cancelled, before any state is touched, whether the fetch succeeded
  // or failed.
  co_await platform::checkCancellation();  // a screen that left is never written
  // On failure only the error changes, so text from an earlier load is kept.
  if (!reply) {
    error_ = std::move(failure);
    co_return;
  }
  // A reply without a text is stored as an empty string, not as none, so it still counts as
  // loaded.
  text_ = std::optional<std::string>(diagnostics::string((*reply)["text"]).value_or(""));
  truncated_ = diagnostics::flag((*reply)["truncated"]) == true;
  error_ = std::optional<std::string>();
}

ui::View CrashReportView::body() {
  std::optional<std::string> footer;
  // The notice appears only when the last successful load was marked truncated.
  if (*truncated_) footer = std::string(truncatedNotice);
  return ui::View(LogTextView{*text_, *error_, std::move(footer), taskAction([this]() -> platform::Async<void> { co_await load(); })})
      .navigationTitle(CrashReportsView::title(name_))
      .navigationBarTitleDisplayMode("inline")
      .task([this]() -> platform::Async<void> { co_await load(); });
}

}  // namespace larkspire::car
