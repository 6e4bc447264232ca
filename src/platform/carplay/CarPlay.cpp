#include "platform/carplay/CarPlay.h"

namespace platform::carplay {

void Window::setRootViewController(std::shared_ptr<ViewController> root) {
  if (root_ == root) return;
  root_ = std::move(root);
  changed();
}

ui::View Window::view() const { return root_ ? root_->view() : ui::View(); }

void MapTemplate::setMapButtons(std::vector<MapButton> buttons) {
  mapButtons_ = std::move(buttons);
  changed();
}

void MapTemplate::setLeadingNavigationBarButtons(std::vector<MapButton> buttons) {
  leading_ = std::move(buttons);
  changed();
}

void MapTemplate::setTrailingNavigationBarButtons(std::vector<MapButton> buttons) {
  trailing_ = std::move(buttons);
  changed();
}

namespace {
std::vector<ui::View> buttons(const std::vector<MapButton>& list) {
  std::vector<ui::View> out;
  for (const MapButton& b : list) {
    ui::View label = b.symbol.empty() ? ui::Text(b.title) : ui::Label(b.title, b.symbol);
    out.push_back(ui::Button(label, b.handler ? b.handler : [] {}).buttonStyle("glass"));
  }
  return out;
}
}  // namespace

ui::View MapTemplate::overlay() const {
  return ui::VStack({
             ui::HStack({ui::Group(buttons(leading_)), ui::Spacer(), ui::Group(buttons(trailing_))})
                 .hidden(automaticallyHidesNavigationBar && leading_.empty() && trailing_.empty()),
             ui::Spacer(),
             ui::HStack({ui::Spacer(), ui::VStack(ui::Align::trailing, 8, buttons(mapButtons_))}),
         })
      .padding(12)
      .accessibilityIdentifier("car-map-overlay");
}

void InterfaceController::setRootTemplate(std::shared_ptr<Template> root, bool, std::function<void(bool)> completion) {
  root_ = std::move(root);
  changed();
  if (completion) completion(true);
}

void Car::connect() {
  if (isConnected()) return;
  interfaceController_ = std::make_shared<InterfaceController>();
  window_ = std::make_shared<Window>();
  dashboardController_ = std::make_shared<DashboardController>();
  dashboardWindow_ = std::make_shared<Window>();
  templateScene_.didConnect(interfaceController_, window_);
  dashboardScene_.didConnect(dashboardController_, dashboardWindow_);
  changed();
}

void Car::disconnect() {
  if (!isConnected()) return;
  auto interfaceController = std::move(interfaceController_);
  auto window = std::move(window_);
  auto dashboardController = std::move(dashboardController_);
  auto dashboardWindow = std::move(dashboardWindow_);
  templateScene_.didDisconnect(interfaceController, window);
  dashboardScene_.didDisconnect(dashboardController, dashboardWindow);
  changed();
}

// The hooks (accessibility identifiers) are what windowStyle() lays the car out by.
ui::View Car::view() {
  ui::View screen = isConnected() ? carPlayScreen()
                                  : ui::ContentUnavailable("CarPlay is not connected", "car",
                                                           "Plug the phone in to show the car's screen.");
  ui::View cable = isConnected()
                       ? ui::Button(ui::Label("Disconnect CarPlay", "link"), [this] { disconnect(); }).buttonStyle("glass")
                       : ui::Button(ui::Label("Connect CarPlay", "link"), [this] { connect(); })
                             .buttonStyle("borderedProminent");
  return ui::ZStack({
      screen.frame(screenWidth, screenHeight).accessibilityIdentifier("car-screen"),
      cable.accessibilityIdentifier("car-cable"),
  });
}

ui::View Car::carPlayScreen() {
  ui::View overlay;
  if (auto map = std::dynamic_pointer_cast<MapTemplate>(interfaceController_->rootTemplate())) overlay = map->overlay();
  // Both windows stay on the screen; the one in front covers the other.
  ui::View app = ui::ZStack({window_->view(), overlay}).accessibilityIdentifier("car-template");
  ui::View dashboard =
      ui::VStack({dashboardWindow_->view().accessibilityIdentifier("car-dashboard")}).accessibilityIdentifier("car-dashboard-screen");
  return ui::HStack(ui::Align::center, 0,
                    {
                        statusBar(),
                        ui::ZStack({app.zIndex(showsDashboard_ ? 0 : 1), dashboard.zIndex(showsDashboard_ ? 1 : 0)})
                            .accessibilityIdentifier("car-content"),
                    });
}

ui::View Car::statusBar() {
  auto key = [](std::string title, std::string symbol, bool on, std::function<void()> action) {
    return ui::Button(ui::Label(title, std::move(symbol)).labelStyle("iconOnly"), std::move(action))
        .buttonStyle(on ? "bordered" : "plain")
        .accessibilityLabel(title);
  };
  return ui::VStack(ui::Align::center, 14,
                    {
                        key("App", "map", !showsDashboard_, [this] { showDashboard(false); }),
                        key("Dashboard", "gauge", showsDashboard_, [this] { showDashboard(true); }),
                        ui::Spacer(),
                    })
      .accessibilityIdentifier("car-status-bar");
}

}  // namespace platform::carplay
