#pragma once
// The Drive tab's home: the wordmark, the link pill and the settings button, the live link's
// status line, the "Connect to your zavod" button while no connection is configured, and the
// "Driving" section.
#include "LarkspireCar/App/AppServices.h"
#include "platform/ui/Screen.h"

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
  ui::View statusLine(const LinkPresentation& link);
  ui::View connectButton();

  AppServices services_;
  bool showConnection_ = false;
  bool showSettings_ = false;
};

// The product wordmark: the "wordmark" picture when the resources hold one, else the text.
ui::View Wordmark();

}  // namespace larkspire::car
