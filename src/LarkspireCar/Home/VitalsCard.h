#pragma once
// The dashboard's device cards: the distance per driving model ("Recorded Models"), the
// device's vitals ("Zavod") and the driving model's status ("Driving Model").
#include "LarkspireCar/Home/DashboardStore.h"
#include "platform/ui/View.h"

#include <optional>
#include <string>

namespace larkspire::car {

namespace ui = platform::ui;

struct ModelsShareCard {
  DashboardStore& store;

  // The colour of the model at `index`; the eight colours repeat.
  static ui::Color color(std::size_t index);

  ui::View view() const;
  operator ui::View() const { return view(); }  // NOLINT: a card is a view
};

struct VitalsCard {
  DashboardStore& store;

  // A tile over a bar of `value` (0 to 100); hot, in the warning colour, at or above `warnAbove`.
  // `barName` names the bar for a screen reader where it is not the caption.
  static ui::View meter(std::string caption, std::optional<double> value, std::string text, double warnAbove,
                        std::string barName = {});

  ui::View view() const;
  operator ui::View() const { return view(); }  // NOLINT: a card is a view
};

struct ModelCard {
  DashboardStore& store;

  // The headline: the laboratory pair, else what the health and the loaded model say.
  static std::string running(const HomeAPI::ModelStatus& model);
  static ui::Color healthTint(const std::optional<std::string>& health);

  ui::View view() const;
  operator ui::View() const { return view(); }  // NOLINT: a card is a view
};

}  // namespace larkspire::car
