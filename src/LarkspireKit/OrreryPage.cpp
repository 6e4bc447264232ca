/*
 * Turns Orrery settings replies into records and works out how each row is shown. Pages, sections,
 * intents and change lists go through Reader, whose errors pass to the caller, so one bad section
 * fails its whole page. The fields of rows and changes go through member() and the lenient helpers
 * instead, which put a default in place of an unreadable value. A row's kind is not sent as such:
 * OrreryRow::kind() derives it from the other fields on each call.
 */
#include "LarkspireKit/OrreryPage.h"

#include "LarkspireKit/Text.h"

#include "platform/JsonDecode.h"

#include <set>

namespace larkspire {

using platform::json::Reader;
using platform::json::Value;

namespace {

// Points into `object`, so the result is valid only while that value lives unchanged. A member
// that is JSON null gives a non-null pointer, which is why callers test the type as well.
const Value* member(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A flag read leniently: only a JSON boolean counts.
bool lenientFlag(const Value& object, std::string_view key, bool fallback) {
  const Value* v = member(object, key);
  return v != nullptr && v->is_boolean() ? v->get<bool>() : fallback;
}

// An array of strings, or empty when the value is anything else or holds a non-string.
std::vector<std::string> lenientStrings(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (v == nullptr || !v->is_array()) return {};
  std::vector<std::string> out;
  for (const auto& element : *v) {
    // Strings already gathered are dropped as well: ["On", 3] gives no choices, not a list of one.
    if (!element.is_string()) return {};
    out.push_back(element.get<std::string>());
  }
  return out;
}

// Leaves `index` at 0. Only OrreryPage::fromJson() sets it, so a row read on its own has id 0.
OrreryRow readRow(const Reader& r) {
  r.expectObject();
  const Value& v = r.value();
  OrreryRow row;
  row.label = lenientString(v, "label");
  row.value = lenientString(v, "value");
  row.choices = lenientStrings(v, "choices");
  row.step = lenientDouble(v, "step");
  row.minimum = lenientDouble(v, "minimum");
  row.maximum = lenientDouble(v, "maximum");
  row.unit = lenientString(v, "unit");
  // The one flag that defaults to true: a row that does not mention it counts as available.
  row.available = lenientFlag(v, "available", true);
  row.reason = lenientString(v, "reason");
  row.learnedValue = lenientString(v, "learnedValue");
  row.page = lenientString(v, "page");
  row.confirm = lenientFlag(v, "confirm", false);
  row.repairValue = lenientString(v, "repairValue");
  row.defaultValue = lenientString(v, "defaultValue");
  row.resetAvailable = lenientFlag(v, "resetAvailable", false);
  row.heading = lenientFlag(v, "heading", false);
  return row;
}

OrrerySection readSection(const Reader& r) {
  r.expectObject();
  OrrerySection section;
  section.id = r.string("id");
  section.title = r.string("title");
  for (const Reader& link : r.field("pages").asArray()) {
    link.expectObject();
    section.pages.push_back({link.string("id"), link.string("title")});
  }
  return section;
}

OrreryChange readChange(const Reader& r) {
  r.expectObject();
  const Value& v = r.value();
  OrreryChange change;
  const Value* id = member(v, "id");
  // A boolean is turned away before integerOf() sees it, and a number that is no 64-bit integer
  // gives 0. Several changes can therefore share id 0, so it does not identify an entry by itself.
  if (id != nullptr && !id->is_boolean()) change.id = Reader::integerOf<std::int64_t>(*id).value_or(0);
  change.page = lenientString(v, "page");
  change.label = lenientString(v, "label");
  change.current = lenientString(v, "current");
  change.defaultValue = lenientString(v, "default");
  change.resetAvailable = lenientFlag(v, "resetAvailable", false);
  return change;
}

}  // namespace

std::string lenientString(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (v == nullptr) return {};
  if (v->is_string()) return v->get<std::string>();
  // Every number passes through a double, so integers beyond 2^53 can lose their last digits.
  if (v->is_number()) return text::numberText(v->get<double>());
  // "On" and "Off" match what isOn() and the toggle test in kind() compare with;
  // JSONValue::string() gives "Yes" and "No" instead.
  if (v->is_boolean()) return v->get<bool>() ? "On" : "Off";
  return {};
}

std::optional<double> lenientDouble(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) return text::parseNumber(v->get_ref<const std::string&>());
  return std::nullopt;
}

// The order of the tests matters, as the first match wins: a row with both a page and `confirm` is
// a subpage, and a heading stays a heading whatever else it carries.
OrreryRow::Kind OrreryRow::kind() const {
  if (heading) return Kind::heading;
  if (!page.empty()) return Kind::subpage;
  if (confirm || !repairValue.empty()) return Kind::action;
  // Compared as sets, so order and repeats do not count: ["Off", "On", "On"] is a toggle, while
  // ["On", "Off", "Auto"] is not.
  if (std::set<std::string>(choices.begin(), choices.end()) == std::set<std::string>{"On", "Off"}) return Kind::toggle;
  auto contains = [this](std::string_view text) {
    for (const auto& choice : choices) {
      if (choice == text) return true;
    }
    return false;
  };
  // Needs a range with some width, so 5 to 5 is no slider. A value that is not a number passes
  // only if "Auto" is among the choices: 0 to 10 with the value "Auto" and the choices ["Auto"] is
  // a slider; with no choices it is a readout.
  if (minimum && maximum && *minimum < *maximum && (number() || contains("Auto"))) return Kind::slider;
  // A value outside the choices gives a readout, as does an empty list.
  if (contains(value)) return Kind::picker;
  return Kind::readout;
}

std::optional<double> OrreryRow::number() const { return text::parseNumber(value); }

OrreryRow OrreryRow::fromJson(const Value& value) { return readRow(Reader(value)); }

OrrerySection OrrerySection::fromJson(const Value& value) { return readSection(Reader(value)); }

OrreryPage OrreryPage::fromJson(const Value& value) {
  Reader r(value);
  r.expectObject();
  OrreryPage page;
  page.page = r.optionalString("page").value_or("");
  page.title = r.optionalString("title").value_or("");
  page.subtitle = r.optionalString("subtitle");
  page.parked = r.optionalBoolean("parked");
  page.view = r.optionalString("view").value_or("");
  if (auto sections = r.optionalField("sections")) {
    // Made before the loop so that an empty "sections" array gives an empty list, distinct from
    // nullopt when the key is absent.
    page.sections.emplace();
    for (const Reader& section : sections->asArray()) page.sections->push_back(readSection(section));
  }
  if (auto rows = r.optionalField("rows")) {
    std::int64_t index = 0;
    for (const Reader& row : rows->asArray()) {
      page.rows.push_back(readRow(row));
      // Numbers rows from 0 in the order received; a row that is not an object fails the page, so
      // no position is skipped.
      page.rows.back().index = index++;
    }
  }
  return page;
}

OrreryIntent OrreryIntent::fromJson(const Value& value) {
  Reader r(value);
  r.expectObject();
  // Filled by position: `intent` and `question` are both strings, so swapping them would still
  // compile.
  return {r.string("intent"), r.string("question"), r.optionalString("proposed")};
}

OrreryChange OrreryChange::fromJson(const Value& value) { return readChange(Reader(value)); }

OrreryChanges OrreryChanges::fromJson(const Value& value) {
  Reader r(value);
  r.expectObject();
  OrreryChanges changes;
  // "rows" itself must be an array of objects, though the fields inside each entry are read
  // leniently.
  for (const Reader& element : r.field("rows").asArray()) changes.rows.push_back(readChange(element));
  return changes;
}

}  // namespace larkspire
