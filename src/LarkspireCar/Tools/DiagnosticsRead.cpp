/*
 * Turns optional JSON values into optional C++ values, so that screens can nest lookups without a
 * check at each step, and formats the figures that come out. An absent value travels through at()
 * and the scalar readers as nullopt, while the number texts end in ToolsFormat::missing.
 * documentList() then frames finished sections, loading the same document on a pull and on the
 * poll.
 */
#include "LarkspireCar/Tools/DiagnosticsRead.h"

#include "LarkspireCar/Tools/ToolsFormat.h"
#include "LarkspireCar/Tools/ToolsPoll.h"
#include "LarkspireCar/Tools/ToolsStyle.h"
#include "platform/Checked.h"

#include <cmath>
#include <cstdio>

namespace larkspire::car::diagnostics {

std::optional<JSONValue> at(const std::optional<JSONValue>& value, std::string_view key) {
  if (!value) return std::nullopt;
  return (*value)[key];
}

std::optional<double> number(const std::optional<JSONValue>& value) {
  return value ? value->doubleValue() : std::nullopt;
}

std::optional<bool> flag(const std::optional<JSONValue>& value) { return value ? value->boolValue() : std::nullopt; }

std::optional<std::string> string(const std::optional<JSONValue>& value) {
  return value ? value->string() : std::nullopt;
}

const JSONValue::Array& array(const std::optional<JSONValue>& value) {
  // A reference is returned, so the empty fallback must be static; a local array would be
  // destroyed before the caller could iterate over it.
  static const JSONValue::Array none;
  return value ? value->array() : none;
}

std::string rounded(double value) {
  const auto whole = platform::checkedRound<std::int64_t>(value);
  return whole ? std::to_string(*whole) : std::string(ToolsFormat::missing);
}

std::string share(double percent) {
  // The limit is tested before rounding, so 100.4 gives the missing text although it would round
  // to 100.
  if (!ToolsFormat::within(percent, 0, 100)) return std::string(ToolsFormat::missing);
  return rounded(percent) + "%";
}

std::string percentOneDecimal(double value) {
  if (!ToolsFormat::within(value, 0, kMostProcessPercent)) return std::string(ToolsFormat::missing);
  // The largest value let through prints as "409600.0%", nine characters and a terminator, so the
  // buffer cannot cut it.
  char text[64];
  std::snprintf(text, sizeof text, "%.1f%%", value);
  return text;
}

ui::View documentList(std::vector<ui::View> sections, std::string title, const std::shared_ptr<ToolsDocument>& doc,
                      double seconds) {
  ui::View list = toolsBackground(ui::List(std::move(sections)))
                      .navigationTitle(std::move(title))
                      .navigationBarTitleDisplayMode("inline")
                      .refreshable([doc]() -> platform::Async<void> { co_await doc->load(); });
  return toolsPoll(std::move(list), seconds, [doc]() -> platform::Async<void> { co_await doc->load(); });
}

}  // namespace larkspire::car::diagnostics
