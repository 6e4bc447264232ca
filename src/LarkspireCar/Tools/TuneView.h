#pragma once
// The tune screen: the Auto Learn status and how much driving it has, the suggestions with
// their Accept buttons (each asks first), how the car followed the requested steering on a
// recorded drive, the controller and car state, and the analysis details. Polls every 2 s while
// shown.
#include "LarkspireCar/Tools/ToolsPoll.h"
#include "LarkspireCar/Tools/TuneStore.h"
#include "platform/ui/Screen.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace larkspire::car {

class TuneView : public ui::Screen {
 public:
  // One suggestion: its heading, values, reason, windows and Accept (or the accepted mark).
  struct FindingCard {
    TuneFinding finding;
    bool accepted = false;
    bool canAccept = false;
    std::function<void()> accept;

    static ui::View valueBox(const std::string& title, const std::string& value, const ui::Color& color);
    operator ui::View() const;  // NOLINT: a card is a view
  };

  ui::View body() override;

  // A number in the locale's compact form ("48K"); "–" when missing.
  static std::string compact(std::optional<double> value);
  // The display text of one details value.
  static std::string detailText(const JSONValue& value);
  // The rows that describe the learned fit.
  static std::vector<ui::View> fitRows(const std::optional<JSONValue>& fit);

  TuneStore store;

 private:
  ui::View hero(const JSONValue& current);
  ui::View findingsSection();
  std::optional<ui::View> steeringSection();
  ui::View statusSection(const JSONValue& current);
  std::optional<ui::View> detailsSection();
  void ask(const TuneFinding& finding);

  ui::State<std::optional<ToolsConfirm>> confirm_;
  ui::State<bool> detailsOpen_ = false;
};

}  // namespace larkspire::car
