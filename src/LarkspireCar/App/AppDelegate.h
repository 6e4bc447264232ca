#pragma once
// The application delegate: the background refresh at launch and on every entry into the
// background, and a launch line naming the two CarPlay scene delegates.
#include "LarkspireCar/App/AppServices.h"

namespace larkspire::car {

class AppDelegate {
 public:
  // `services` must outlive the delegate.
  explicit AppDelegate(const AppServices& services) : services_(services) {}

  // Registers the background refresh handler, asks for the next run and logs the scene
  // delegates. Always true.
  bool didFinishLaunching();
  // Asks for the next background refresh.
  void didEnterBackground();

 private:
  AppServices services_;
};

}  // namespace larkspire::car
