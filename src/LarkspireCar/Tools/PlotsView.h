#pragma once
// The live plots screen: requested against actual acceleration, sideways and along the road,
// over the last 30 s with their tracking grades, and the controllers' live terms; why there is
// nothing to plot when the device is offroad or still settling; and a Pause button that
// freezes the feed. It polls every 0.75 s while shown; every visit starts with a new store.
#include "LarkspireCar/Tools/PlotsStore.h"
#include "platform/ui/Screen.h"

#include <optional>
#include <string>
#include <vector>

namespace larkspire::car {

class LivePlotsView : public ui::Screen {
 public:
  ui::View body() override;

  // A speed in m/s as whole miles per hour ("30 mph"); none when it has no integer form.
  static std::optional<std::string> mph(double metresPerSecond);
  // A controller term with three decimals, a full stop whatever the locale ("-0.125"); "–" for
  // none and beyond ±kMostTerm, more than any term can be.
  static std::string term(std::optional<double> value);
  static constexpr double kMostTerm = 1e6;

  PlotsStore store;

 private:
  ui::View termsCard(const JSONValue& latest) const;
  ui::View termRow(const std::string& title, const std::vector<std::string>& keys, const JSONValue& latest) const;
};

}  // namespace larkspire::car
