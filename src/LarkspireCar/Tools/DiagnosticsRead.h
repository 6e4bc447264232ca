#pragma once
// What the diagnostics screens share: lenient readers of device documents (a member missing or
// of another kind reads as none), whole-number texts that never stop the app on a value that is
// not finite or out of range, and the frame of a list screen over one document.
#include "LarkspireCar/Tools/ToolsDocument.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::car::diagnostics {

namespace ui = platform::ui;

// The member `key` of a value that is an object; none otherwise.
std::optional<JSONValue> at(const std::optional<JSONValue>& value, std::string_view key);
// A number, or a text that reads as one (not finite values included).
std::optional<double> number(const std::optional<JSONValue>& value);
// The boolean reading of a value: none for a missing value, null, an object or an array.
std::optional<bool> flag(const std::optional<JSONValue>& value);
// The text form (JSONValue::string): empty texts stay.
std::optional<std::string> string(const std::optional<JSONValue>& value);
// The elements of an array; none for anything else.
const JSONValue::Array& array(const std::optional<JSONValue>& value);

// `value` rounded half away from zero as plain digits; "–" when it is not finite or does not fit
// a signed 64-bit integer.
std::string rounded(double value);
// A share in percent, rounded as rounded(), then "%" ("92%"); "–" alone outside 0 to 100.
std::string share(double percent);
// What a process's CPU share can be: all of a large machine's cores, in percent.
inline constexpr double kMostProcessPercent = 100.0 * 4096;
// `value` as "12.3%": one decimal, a full stop whatever the locale; "–" alone when it is no
// number or outside 0 to kMostProcessPercent.
std::string percentOneDecimal(double value);

// A list screen over one document: the sections on the tools background under an inline title,
// pull to refresh, and a poll of the document every `seconds` while shown.
ui::View documentList(std::vector<ui::View> sections, std::string title, const std::shared_ptr<ToolsDocument>& doc,
                      double seconds);

}  // namespace larkspire::car::diagnostics
