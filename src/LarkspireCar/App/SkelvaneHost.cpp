#include "LarkspireCar/App/SkelvaneHost.h"

#include <nlohmann/json.hpp>

namespace larkspire::car {

namespace {

// The text, without surrounding blanks, when it is exactly one JSON object (or null where
// allowed). It is evaluated as script, so nothing but one JSON value may go in; it goes in as
// written, its members in their order.
std::optional<std::string> checkedJson(std::string_view text, bool allowNull) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  if (!(value.is_object() || (allowNull && value.is_null()))) return std::nullopt;
  const auto first = text.find_first_not_of(" \t\r\n");
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string_view SkelvaneHost::rawValue(Mode mode) {
  switch (mode) {
    case Mode::full: return "full";
    case Mode::tile: return "tile";
    case Mode::preview: return "preview";
  }
  return "full";
}

std::optional<SkelvaneHost::Mode> SkelvaneHost::modeFrom(std::string_view raw) {
  for (Mode m : {Mode::full, Mode::tile, Mode::preview})
    if (raw == rawValue(m)) return m;
  return std::nullopt;
}

std::string SkelvaneHost::embedScript(Mode mode) {
  return "window.SKELVANE_EMBED = { mode: '" + std::string(rawValue(mode)) + "', live: true };";
}

SkelvaneHost::SkelvaneHost(Mode mode, std::function<void(std::string)> evaluate,
                           std::function<std::optional<std::string>()> frameField)
    : mode_(mode), evaluate_(std::move(evaluate)), frameField_(std::move(frameField)) {}

void SkelvaneHost::push(std::string_view line) {
  if (!ready_) return;
  auto text = checkedJson(line, false);
  if (!text) return;
  // The model server's field goes first into an object that has members ("{ }" has none), and
  // the line stays one JSON object.
  if (auto field = frameField_ ? frameField_() : std::nullopt;
      field && text->size() > 2 && text->front() == '{' && checkedJson("{" + *field + "}", false)) {
    if (auto spliced = checkedJson("{" + *field + "," + text->substr(1), false)) *text = std::move(*spliced);
  }
  evaluate_("window.skelvane && window.skelvane.push(" + *text + ")");
}

void SkelvaneHost::pushNav(std::string json) {
  pendingNav_ = std::move(json);
  if (!ready_) return;
  if (auto text = checkedJson(*pendingNav_, true))
    evaluate_("window.skelvane && window.skelvane.nav && window.skelvane.nav(" + *text + ")");
}

void SkelvaneHost::didFinishLoad() {
  ready_ = true;
  if (pendingNav_) pushNav(*pendingNav_);
}

}  // namespace larkspire::car
