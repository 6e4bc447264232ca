#include "LarkspireCar/App/AppWindow.h"

#include "LarkspireCar/App/AppDelegate.h"
#include "LarkspireCar/App/DriveHome.h"
#include "LarkspireCar/Design/Theme.h"

namespace larkspire::car {

namespace {

void forceRouteSearch(RouteSearch* routes) {
  if (!routes) return;
  ui::spawn([routes]() -> platform::Async<void> { co_await routes->refresh(true); });
}

// The presented park summary, by its route id; dismissing the sheet clears it.
ui::Binding<std::optional<std::string>> parkSummaryItem(ParkSummaryPresenter* parks) {
  if (!parks) return {};
  return ui::Binding<std::optional<std::string>>([parks] { return parks->presentedRouteId(); },
                                                 [parks](std::optional<std::string> id) {
                                                   if (!id) parks->clearPresented();
                                                 });
}

ui::View slot(const std::function<ui::View()>& root) { return root ? root() : ui::Empty(); }

// The Drives and Tools tabs: the root in a navigation stack over the app's background. Their
// screens show the device's data, so each new device setting starts the stack afresh (an id of
// the connection's generation): the screens pushed for the device before, and what they held,
// are gone, and the root loads from the device in use.
ui::View stackedSlot(const std::function<ui::View()>& root, const ZavodConnection& connection) {
  return ui::NavigationStack(slot(root).scrollContentBackground("hidden").background(AppBackground()))
      .id("device-" + std::to_string(connection.generation()));
}

}  // namespace

ui::View appWindow(const AppServices& services, AppDelegate* delegate) {
  return ui::EnvironmentReader([services, delegate](const ui::Environment& environment) -> ui::View {
    return ui::TabView({
                           ui::Tab("Drive", "car.fill", ui::make<DriveHome>(services)),
                           ui::Tab("Elantra", "car.side.fill", slot(services.elantra)),
                           ui::Tab("Navigate", "map.fill", slot(services.navigate)),
                           ui::Tab("Drives", "road.lanes", stackedSlot(services.drives, services.live.connection())),
                           ui::Tab("Tools", "wrench.and.screwdriver.fill",
                                   stackedSlot(services.tools, services.live.connection())),
                       })
        .tint(Theme::pink())
        .sheet(parkSummaryItem(services.parkSummaries),
               std::function<ui::View(const std::string&)>([parks = services.parkSummaries](const std::string&) {
                 return parks ? parks->summarySheet() : ui::View();
               }))
        .onAppear([services] {
          if (services.requestNotificationPermission) services.requestNotificationPermission();
          if (services.modelServer) services.modelServer->launch();
          forceRouteSearch(services.routes);
        })
        .onChange<ui::ScenePhase>(
            environment.scenePhase,
            std::function<void(const ui::ScenePhase&, const ui::ScenePhase&)>(
                [services, delegate](const ui::ScenePhase&, const ui::ScenePhase& now) {
                  if (services.modelServer) services.modelServer->scenePhaseChanged(now);
                  if (now == ui::ScenePhase::active) forceRouteSearch(services.routes);
                  if (now == ui::ScenePhase::background && delegate) delegate->didEnterBackground();
                }));
  });
}

void appWillTerminate(const AppServices& services) {
  if (services.modelServer) services.modelServer->terminate();
}

}  // namespace larkspire::car
