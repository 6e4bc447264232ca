#pragma once
// The car screen, root of the Elantra tab: header with the last-seen line and the status pill,
// success and error banners, the hero, glance and map cards, the command grid, the climate
// card, the wake card and the recent commands. It reads everything from the car store and
// refreshes it when it comes on screen and on pull to refresh.
#include "LarkspireCar/Elantra/ElantraStore.h"
#include "platform/ui/Map.h"
#include "platform/ui/Screen.h"

#include <cstdint>
#include <optional>
#include <string>

namespace larkspire::car {

namespace ui = platform::ui;

class ElantraView : public ui::Screen {
 public:
  // `mapTiles`: the map tile template every map of the app uses (empty: none).
  explicit ElantraView(ElantraStore& store, std::string mapTiles = {}) : store_(store), mapTiles_(std::move(mapTiles)) {}
  ui::View body() override;

  static constexpr int minimumTemp = 62;
  static constexpr int maximumTemp = 82;

  // The line under the title: "Awake · 42s ago", "Asleep · 3m ago", "Asleep · 2h ago", or
  // "Pull to refresh" / "Not configured" without an age.
  static std::string lastSeenLabel(std::optional<double> age, bool configured);
  // The wake card's tip: the shortcut's name and the number the message goes to, each left out
  // of the sentence while it is blank.
  static std::string wakeTip(const std::string& shortcutName, const std::string& smsNumber);
  // The hybrid battery's charge from its text, "%" signs removed; none when it is not a number.
  static std::optional<double> charge(const std::string& hvSoc);
  // The percentage label of a charge: rounded half away from zero, "130%" or "-4%".
  static std::string percentText(double charge);
  // Where the car is; none without both texts, when either is not a number, at (0, 0), or
  // off the globe.
  static std::optional<ui::Coordinate> coordinate(const std::optional<shared::ElantraSnapshot>& snapshot);
  // The link that shows the car in a maps app, under the name "Elantra".
  static std::string mapsURL(ui::Coordinate at);

 private:
  ui::View header();
  ui::View connectButton();
  ui::View heroCard();
  ui::View glanceGrid();
  ui::View mapCard(ui::Coordinate at);
  ui::View quickActions();
  ui::View climateCard();
  ui::View wakeCard();
  ui::View recentCommands();
  // A command button: disabled while any command or wake is in flight.
  // How a command button lays out its symbol and title: side by side, or the symbol over the
  // title where three buttons share a row.
  enum class ButtonLayout { row, stacked };
  ui::View actionButton(std::string title, std::string icon, ui::Paint tint, std::function<void()> tap,
                        ButtonLayout layout = ButtonLayout::row);
  ui::View command(std::string title, std::string icon, ui::Paint tint, std::string code, bool withTemp = false,
                   ButtonLayout layout = ButtonLayout::row);

  ElantraStore& store_;
  std::string mapTiles_;
  bool showSetup_ = false;
  int targetTemp_ = 72;
  std::optional<ui::MapCamera> camera_;  // placed when the map card appears
};

}  // namespace larkspire::car
