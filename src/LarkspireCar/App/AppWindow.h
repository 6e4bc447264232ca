#pragma once
// The app's window: five tabs, Drive, Elantra, Navigate, Drives and Tools, tinted pink, with
// the lifecycle hooks (appear, scene phase, termination).
#include "LarkspireCar/App/AppServices.h"
#include "platform/ui/View.h"

#include <memory>

namespace larkspire::car {

class AppDelegate;

// The window's root view. `services` (and `delegate`, told when the app enters the background)
// must outlive the window.
platform::ui::View appWindow(const AppServices& services, AppDelegate* delegate = nullptr);

// The app is about to terminate: stops the model-server host.
void appWillTerminate(const AppServices& services);

}  // namespace larkspire::car
