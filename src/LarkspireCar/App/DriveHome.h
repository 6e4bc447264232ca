#pragma once
// The Drive tab's home: the wordmark, the link pill and the settings button, the live preview of
// the Skelvane page with the link's status line, the "Connect to your zavod" button while no
// connection is configured, the "Driving" card (model server, location sharing) and the device
// dashboard.
#include "LarkspireCar/App/AppServices.h"
#include "platform/ui/Screen.h"

#include <filesystem>
#include <optional>
#include <string>

namespace larkspire::car {

namespace ui = platform::ui;

// How the live link is shown: the dot colour, the pill word, the status text and its symbol.
struct LinkPresentation {
  ui::Color color;
  std::string shortText;
  std::string text;
  std::string symbol;
};
// `routeName` is the route in use, if any; `configured` whether the connection is set up.
LinkPresentation presentLink(const LinkState& link, bool configured, const std::optional<std::string>& routeName);

class DriveHome : public ui::Screen {
 public:
  explicit DriveHome(const AppServices& services) : services_(services) {}
  ui::View body() override;

 private:
  ui::View header(const LinkPresentation& link);
  ui::View preview(const LinkPresentation& link);
  ui::View statusLine(const LinkPresentation& link);
  ui::View connectButton();
  ui::View driving();

  AppServices services_;
  bool showConnection_ = false;
  bool showTorvane_ = false;
  bool showSettings_ = false;
  std::optional<std::string> saveFailure_;  // why a switch was not kept for the next start
};

// A row of the "Driving" card: a tinted icon tile, the title over a detail of at most two lines.
ui::View drivingRow(const std::string& icon, const ui::Color& tint, const std::string& title,
                    const std::string& detail);

// The device dashboard in the Drive tab, when the app has one.
ui::View DriveDashboardSlot(const AppServices& services);

// The product wordmark: the wordmark picture from the app's resources when there is one, else
// the text "larkspire" in the brand gradient.
ui::View Wordmark();
// The picture Wordmark() shows, by its name in the resources folder; none shows the text. Set
// once at start-up from what the resources hold (see wordmarkIn).
void setWordmark(std::optional<std::string> resourceName);
// The wordmark picture's name when `resourcesDir` holds a readable one.
std::optional<std::string> wordmarkIn(const std::filesystem::path& resourcesDir);

}  // namespace larkspire::car
