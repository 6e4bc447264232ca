#include "LarkspireCar/App/AppWindow.h"

#include "LarkspireCar/App/DriveHome.h"
#include "LarkspireCar/Design/Theme.h"

namespace larkspire::car {

namespace {

void forceRouteSearch(RouteSearch* routes) {
  if (!routes) return;
  ui::spawn([routes]() -> platform::Async<void> { co_await routes->refresh(true); });
}

// A tab slot whose screens are not part of the app yet.
ui::View emptySlot() {
  return ui::NavigationStack(ui::Empty().scrollContentBackground("hidden").background(AppBackground()));
}

}  // namespace

ui::View appWindow(const AppServices& services) {
  return ui::EnvironmentReader([services](const ui::Environment& environment) -> ui::View {
    return ui::TabView({
                           ui::Tab("Drive", "car.fill", ui::make<DriveHome>(services)),
                           ui::Tab("Elantra", "car.side.fill", ui::Empty()),
                           ui::Tab("Navigate", "map.fill", ui::Empty()),
                           ui::Tab("Drives", "road.lanes", emptySlot()),
                           ui::Tab("Tools", "wrench.and.screwdriver.fill", emptySlot()),
                       })
        .tint(Theme::pink())
        .onAppear([services] {
          if (services.requestNotificationPermission) services.requestNotificationPermission();
          if (services.modelServer) services.modelServer->launch();
          forceRouteSearch(services.routes);
        })
        .onChange<ui::ScenePhase>(
            environment.scenePhase,
            std::function<void(const ui::ScenePhase&, const ui::ScenePhase&)>(
                [services](const ui::ScenePhase&, const ui::ScenePhase& now) {
                  if (services.modelServer) services.modelServer->scenePhaseChanged(now);
                  if (now == ui::ScenePhase::active) forceRouteSearch(services.routes);
                }));
  });
}

void appWillTerminate(const AppServices& services) {
  if (services.modelServer) services.modelServer->terminate();
}

}  // namespace larkspire::car
