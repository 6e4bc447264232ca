#pragma once
// The two CarPlay scenes: the main screen shows the full-screen Skelvane page under a map
// template that the navigation session's CarPlay navigator drives; the dashboard shows the page
// as a tile. Both web-view controllers live as long as the app (CarWindows): a reconnect gives
// the new window the same controller, page and readiness; only the attachment follows the window.
#include "LarkspireCar/App/AppServices.h"
#include "LarkspireCar/App/SkelvaneViewController.h"
#include "platform/carplay/CarPlay.h"

#include <functional>
#include <memory>
#include <string>

namespace larkspire::car {

namespace carplay = platform::carplay;

// The two process-wide Skelvane controllers of the car's windows, each made on first use.
class CarWindows {
 public:
  // `services` must outlive the windows.
  explicit CarWindows(const AppServices& services) : services_(services) {}
  const std::shared_ptr<SkelvaneViewController>& fullScreen();
  const std::shared_ptr<SkelvaneViewController>& dashboard();

 private:
  AppServices services_;
  std::shared_ptr<SkelvaneViewController> fullScreen_, dashboard_;
};

// The navigation session's driver of the CarPlay map template, one per connection.
class CarNavigator {
 public:
  virtual ~CarNavigator() = default;
  // CarPlay went away: stop observing the session and drop the CarPlay objects, finishing nothing.
  virtual void disconnect() = 0;
};
// Makes the navigator of a connected map template; it keeps the interface controller weakly.
using CarNavigatorFactory = std::function<std::unique_ptr<CarNavigator>(
    const std::shared_ptr<carplay::InterfaceController>&, const std::shared_ptr<carplay::MapTemplate>&)>;

class CarPlaySceneDelegate final : public carplay::TemplateApplicationSceneDelegate {
 public:
  // Without a factory the map template shows no navigator.
  explicit CarPlaySceneDelegate(CarWindows& windows, CarNavigatorFactory navigator = {})
      : windows_(windows), makeNavigator_(std::move(navigator)) {}

  void didConnect(std::shared_ptr<carplay::InterfaceController> interfaceController,
                  std::shared_ptr<carplay::Window> window) override;
  void didDisconnect(std::shared_ptr<carplay::InterfaceController> interfaceController,
                     std::shared_ptr<carplay::Window> window) override;

 private:
  CarWindows& windows_;
  CarNavigatorFactory makeNavigator_;
  std::shared_ptr<carplay::InterfaceController> interfaceController_;
  std::weak_ptr<carplay::Window> carWindow_;
  std::unique_ptr<CarNavigator> navigator_;
};

class DashboardSceneDelegate final : public carplay::DashboardSceneDelegate {
 public:
  explicit DashboardSceneDelegate(CarWindows& windows) : windows_(windows) {}

  void didConnect(std::shared_ptr<carplay::DashboardController> controller,
                  std::shared_ptr<carplay::Window> window) override;
  void didDisconnect(std::shared_ptr<carplay::DashboardController> controller,
                     std::shared_ptr<carplay::Window> window) override;

 private:
  CarWindows& windows_;
  std::weak_ptr<carplay::Window> dashWindow_;
};

// The runtime name of a type, namespaces included: "larkspire::car::CarPlaySceneDelegate".
std::string runtimeName(const std::type_info& type);

}  // namespace larkspire::car
