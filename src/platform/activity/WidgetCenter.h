#pragma once
// The widgets' side of the platform, shared by the app and its widget process: the runtime
// folder both use, and the request to reload every widget timeline, which the widget process
// sees as a change of the reload file.
#include <filesystem>
#include <string>

namespace platform::activity {

// The app's runtime folder (appFolder(AppFolder::runtime)): $XDG_RUNTIME_DIR/larkspire when
// that folder is set, else larkspire/run under the cache folder. Made (mode 0700) by the first
// write, and checked (ensurePrivateFolder) before every read and write.
std::filesystem::path sharedRuntimeFolder();

class WidgetCenter {
 public:
  WidgetCenter() = delete;

  // Asks every widget to reload its timeline: replaces the reload file with a new mark.
  // Failures are logged, never thrown.
  static void reloadAllTimelines();
  // The current mark (empty when none was ever written); a new one means "reload".
  static std::string reloadMark();
  static std::filesystem::path reloadFile();
};

}  // namespace platform::activity
