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
  });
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

ui::View Car::view() {
  if (!isConnected())
    return ui::VStack(ui::Align::center, 16,
                      {
                          ui::ContentUnavailable("CarPlay is not connected", "car",
                                                 "Plug the phone in to show the car's screens."),
                          ui::Button("Connect CarPlay", [this] { connect(); }).buttonStyle("borderedProminent"),
                      });
  ui::View overlay;
  if (auto map = std::dynamic_pointer_cast<MapTemplate>(interfaceController_->rootTemplate())) overlay = map->overlay();
  return ui::VStack(ui::Align::leading, 16,
                    {
                        ui::Text("CarPlay").font(ui::Font::headline),
                        ui::ZStack({window_->view(), overlay}).aspectRatio(16.0 / 9.0).id("carplay-main"),
                        ui::Text("Dashboard").font(ui::Font::headline),
                        dashboardWindow_->view().aspectRatio(2.0).id("carplay-dashboard"),
                        ui::Button("Disconnect CarPlay", [this] { disconnect(); }),
                    })
      .padding(16);
}

}  // namespace platform::carplay
