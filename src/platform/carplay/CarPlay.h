#pragma once
// CarPlay stand-in: the objects a CarPlay app is handed (a window with a root view controller,
// the interface controller with its root template, the map template, the dashboard controller
// and window) and the car side that connects and disconnects the two scenes and shows them.
// The web front shows the car at /carplay: the car's landscape screen, scaled to the browser's
// window, and a cable button that plugs the phone in and out. Main loop only.
#include "platform/Observable.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::carplay {

// What a window shows: a controller with a view.
class ViewController {
 public:
  virtual ~ViewController() = default;
  virtual ui::View view() = 0;
};

// A CarPlay screen's window; it shows its root view controller's view.
class Window : public Observable {
 public:
  const std::shared_ptr<ViewController>& rootViewController() const { return root_; }
  void setRootViewController(std::shared_ptr<ViewController> root);
  ui::View view() const;

 private:
  std::shared_ptr<ViewController> root_;
};

// A button of a map template: drawn over the map, or in its navigation bar.
struct MapButton {
  std::string title;   // bar buttons
  std::string symbol;  // map buttons
  std::function<void()> handler;
};

class Template : public Observable {
 public:
  ~Template() override = default;
};

// The map template: the app's window shows through it; buttons and the navigation bar on top.
// Its map delegate is whatever object drives it (it keeps that weakly).
class MapTemplate : public Template {
 public:
  bool automaticallyHidesNavigationBar = false;
  void setMapButtons(std::vector<MapButton> buttons);
  void setLeadingNavigationBarButtons(std::vector<MapButton> buttons);
  void setTrailingNavigationBarButtons(std::vector<MapButton> buttons);
  const std::vector<MapButton>& mapButtons() const { return mapButtons_; }
  const std::vector<MapButton>& leadingNavigationBarButtons() const { return leading_; }
  const std::vector<MapButton>& trailingNavigationBarButtons() const { return trailing_; }
  std::weak_ptr<void> mapDelegate;

  // The buttons over the map, as the car shows them.
  ui::View overlay() const;

 private:
  std::vector<MapButton> mapButtons_, leading_, trailing_;
};

// The template stack of the main CarPlay screen.
class InterfaceController : public Observable {
 public:
  void setRootTemplate(std::shared_ptr<Template> root, bool animated, std::function<void(bool)> completion = {});
  const std::shared_ptr<Template>& rootTemplate() const { return root_; }

 private:
  std::shared_ptr<Template> root_;
};

// The dashboard screen's controller (its shortcut buttons are not used here).
class DashboardController {};

// The app's side of the two CarPlay scenes.
class TemplateApplicationSceneDelegate {
 public:
  virtual ~TemplateApplicationSceneDelegate() = default;
  virtual void didConnect(std::shared_ptr<InterfaceController> interfaceController, std::shared_ptr<Window> window) = 0;
  virtual void didDisconnect(std::shared_ptr<InterfaceController> interfaceController, std::shared_ptr<Window> window) = 0;
};

class DashboardSceneDelegate {
 public:
  virtual ~DashboardSceneDelegate() = default;
  virtual void didConnect(std::shared_ptr<DashboardController> controller, std::shared_ptr<Window> window) = 0;
  virtual void didDisconnect(std::shared_ptr<DashboardController> controller, std::shared_ptr<Window> window) = 0;
};

// The car: connecting makes a fresh window (and controller) for each scene and hands them to
// the scene delegates; disconnecting tells the delegates and lets the windows go.
class Car : public Observable {
 public:
  Car(TemplateApplicationSceneDelegate& templateScene, DashboardSceneDelegate& dashboardScene)
      : templateScene_(templateScene), dashboardScene_(dashboardScene) {}

  // The car's screen in points. windowStyle() (platform/web) scales a box of this size to the
  // browser's window and keeps the two in step.
  static constexpr double screenWidth = 800, screenHeight = 480;

  void connect();
  void disconnect();
  bool isConnected() const { return window_ != nullptr; }

  // Which scene's window is in front on the car's screen: the app's (under its map template)
  // or the dashboard's. Both stay on the screen, so both pages stay attached.
  bool showsDashboard() const { return showsDashboard_; }
  void showDashboard(bool dashboard) { set(showsDashboard_, dashboard); }

  const std::shared_ptr<Window>& window() const { return window_; }
  const std::shared_ptr<Window>& dashboardWindow() const { return dashboardWindow_; }
  const std::shared_ptr<InterfaceController>& interfaceController() const { return interfaceController_; }

  // The car's screen and the cable button. Connected, the screen has the CarPlay status bar on
  // its leading edge (a button for the app and one for the dashboard) and, beside it, the app's
  // window under its root template with the dashboard's window stacked under or over it.
  ui::View view();

 private:
  ui::View carPlayScreen();
  ui::View statusBar();

  bool showsDashboard_ = false;
  TemplateApplicationSceneDelegate& templateScene_;
  DashboardSceneDelegate& dashboardScene_;
  std::shared_ptr<InterfaceController> interfaceController_;
  std::shared_ptr<Window> window_;
  std::shared_ptr<DashboardController> dashboardController_;
  std::shared_ptr<Window> dashboardWindow_;
};

}  // namespace platform::carplay
