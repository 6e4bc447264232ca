#include "LarkspireCar/Settings/SettingsViews.h"

#include "LarkspireCar/Design/Theme.h"
#include "platform/ui/Format.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace larkspire::car {

namespace {

struct Range {
  double lower;
  double upper;
  double step;
};

Range rangeOf(const OrreryRow& row) {
  const double lower = row.minimum.value_or(0);
  const double upper = row.maximum.value_or(1);
  const bool stepped = row.step && std::isfinite(*row.step) && *row.step > 0;
  return {lower, upper, stepped ? *row.step : (upper - lower) / 100};
}

// The row's value as a finite number; none for a value that is no number ("Auto", "NaN").
std::optional<double> finiteNumber(const OrreryRow& row) {
  auto n = row.number();
  return n && std::isfinite(*n) ? n : std::nullopt;
}

}  // namespace

int SliderControl::decimals(std::optional<double> step) {
  if (!step || !std::isfinite(*step) || *step <= 0 || *step >= 1) return 0;
  return static_cast<int>(std::clamp(std::ceil(-std::log10(*step)), 0.0, 3.0));
}

std::string SliderControl::format(double value, int decimals) { return fmt::format("{:.{}f}", value, decimals); }

std::string SliderControl::label(double value, int decimals) {
  if (!(std::fabs(value) <= ui::format::kMaxWrittenNumber)) return "\u2013";
  return format(value, decimals);
}

bool SliderControl::canShow(const OrreryRow& row) {
  const double lower = row.minimum.value_or(0);
  const double upper = row.maximum.value_or(1);
  return std::isfinite(lower) && std::isfinite(upper) && lower < upper;
}

ui::View SliderControl::body() {
  const OrreryRow row = row_();
  const Range range = rangeOf(row);
  const int places = decimals(row.step);
  // The first draw takes the row's value; later ones take a new value text when not dragging.
  if (!seenValue_) {
    value_ = finiteNumber(row).value_or(range.lower);
    seenValue_ = row.value;
  } else if (*seenValue_ != row.value && !dragging_) {
    if (auto n = finiteNumber(row)) value_ = *n;
    seenValue_ = row.value;
  }
  auto written = [places](double v) { return label(v, places); };
  std::string shown = written(value_);
  if (!row.unit.empty()) shown += " " + row.unit;
  return ui::VStack(ui::Align::leading, 4,
                    {
                        ui::HStack({ui::Text(row.label), ui::Spacer(),
                                    ui::Text(shown).monospacedDigit().foregroundStyle(Theme::pink())}),  // the app's tint
                        ui::Slider(ui::Binding<double>([this] { return value_; }, [this](double v) { value_ = v; }),
                                   range.lower, range.upper, range.step,
                                   [this](bool began) {
                                     dragging_ = began;
                                     if (!began) release();
                                   })
                            .accessibilityLabel(row.label)
                            .accessibilityValue(shown),
                        ui::HStack({ui::Text(written(range.lower)), ui::Spacer(), ui::Text(written(range.upper))})
                            .font(ui::Font::caption2)
                            .foregroundStyle(ui::Paint::secondary),
                    })
      // Each time the control comes on screen it takes the row's value again (the lower bound
      // for one that is no number), even from under a page it opened.
      .onAppear([this] {
        if (dragging_) return;
        const OrreryRow now = row_();
        value_ = finiteNumber(now).value_or(rangeOf(now).lower);
        seenValue_ = now.value;
      });
}

void SliderControl::release() {
  const OrreryRow row = row_();
  // A value the page was reloaded with while the finger held the thumb is older than the one
  // let go: the released value shows until the change's reply brings the row's next value.
  seenValue_ = row.value;
  const int places = decimals(row.step);
  const std::string released = format(value_, places);
  const std::string current = format(finiteNumber(row).value_or(value_), places);
  if (released != current) commit_(released);
}

}  // namespace larkspire::car
