/*
 * Attaches the long-lived web-view controllers to CarPlay windows as scenes connect, and takes
 * them off again on disconnect. CarWindows keeps the controllers, while the scene delegates hold
 * their windows only weakly, so a window can go away by itself. The main scene also builds the map
 * template and its navigator for each connection.
 */
#include "LarkspireCar/App/CarPlayScenes.h"

#include <cxxabi.h>

#include <cstdlib>

namespace larkspire::car {

const std::shared_ptr<SkelvaneViewController>& CarWindows::fullScreen() {
  if (!fullScreen_) fullScreen_ = SkelvaneViewController::make(SkelvaneViewController::Mode::full, services_);
  return fullScreen_;
}

const std::shared_ptr<SkelvaneViewController>& CarWindows::dashboard() {
  if (!dashboard_) dashboard_ = SkelvaneViewController::make(SkelvaneViewController::Mode::tile, services_);
  return dashboard_;
}

void CarPlaySceneDelegate::didConnect(std::shared_ptr<carplay::InterfaceController> interfaceController,
                                      std::shared_ptr<carplay::Window> window) {
  interfaceController_ = std::move(interfaceController);
  window->setRootViewController(windows_.fullScreen());
  carWindow_ = window;
  auto map = std::make_shared<carplay::MapTemplate>();
  map->automaticallyHidesNavigationBar = true;
  // The navigator gets the map before the map becomes the root template. Without a factory,
  // `navigator_` stays empty.
  if (makeNavigator_) navigator_ = makeNavigator_(interfaceController_, map);
  interfaceController_->setRootTemplate(map, false);
}

// Looks at the window kept from the connection, not the one CarPlay passes in.
void CarPlaySceneDelegate::didDisconnect(std::shared_ptr<carplay::InterfaceController>,
                                         std::shared_ptr<carplay::Window>) {
  // Clears the root only if the window is still alive and still shows our controller, so a root
  // set by someone else in the meantime is left alone.
  if (auto window = carWindow_.lock(); window && window->rootViewController() == windows_.fullScreen())
    window->setRootViewController(nullptr);
  carWindow_.reset();
  if (navigator_) {
    // disconnect() runs before the navigator is destroyed and while the interface controller is
    // still held here.
    navigator_->disconnect();
    navigator_.reset();
  }
  interfaceController_.reset();
}

void DashboardSceneDelegate::didConnect(std::shared_ptr<carplay::DashboardController>,
                                        std::shared_ptr<carplay::Window> window) {
  window->setRootViewController(windows_.dashboard());
  dashWindow_ = window;
}

void DashboardSceneDelegate::didDisconnect(std::shared_ptr<carplay::DashboardController>,
                                           std::shared_ptr<carplay::Window>) {
  // The same guard as on the main screen: a window that is gone or shows another controller is not
  // touched.
  if (auto window = dashWindow_.lock(); window && window->rootViewController() == windows_.dashboard())
    window->setRootViewController(nullptr);
  dashWindow_.reset();
}

std::string runtimeName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter. A nonzero status
  // falls back to the raw name; under the Itanium ABI, "i" becomes "int".
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace larkspire::car
