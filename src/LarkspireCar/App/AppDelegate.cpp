/*
 * Asks the background watch, when there is one, for its next run at launch and again on each entry
 * into the background. Launch registers the handler before the first request, so a run has
 * something to call.
 */
#include "LarkspireCar/App/AppDelegate.h"

#include "LarkspireCar/App/CarPlayScenes.h"
#include "platform/Logger.h"

namespace larkspire::car {

bool AppDelegate::didFinishLaunching() {
  if (services_.watch) {
    services_.watch->registerRefresh();
    services_.watch->schedule();
  }
  static const platform::Logger log("io.tarnwick.larkspire", "AppDelegate");
  log.info("larkspire scenes: {}, {}", runtimeName(typeid(CarPlaySceneDelegate)),
           runtimeName(typeid(DashboardSceneDelegate)));
  return true;
}

void AppDelegate::didEnterBackground() {
  if (services_.watch) services_.watch->schedule();
}

}  // namespace larkspire::car
