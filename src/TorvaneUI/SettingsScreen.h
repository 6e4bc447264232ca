#pragma once
// The model server's Settings tab: the link to the zavod, the processor and the keep-awake
// switches, keep-screen-on, the storage the models take, links to the connection help and the
// log, what runs (version, runtime, chip, server) and, after seven taps on the version row, a
// developer section with the listener's port and the addresses bench tools reach it at. The
// controls bind straight to the stored settings; a change the running server was started with
// restarts it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TorvaneKit/InventoryEvent.h"
#include "TorvaneKit/LinkMedium.h"
#include "TorvaneKit/ServerState.h"
#include "platform/ui/Binding.h"
#include "platform/ui/Screen.h"

namespace torvane::ui {

class SettingsScreen : public platform::ui::Screen {
 public:
  // The screens this tab's navigation stack pushes.
  enum class Destination { logs, connect };
  // Taps on the version row that turn the developer section on or off.
  static constexpr int developerTaps = 7;

  // What the rows show, read afresh on every evaluation.
  struct Facts {
    struct Address {
      std::string id;
      std::string title;   // the kind of link: "Wi-Fi", "Hotspot", ...
      std::string symbol;
      std::string address;
      bool cable = false;  // the cable link's own address, which the section leaves out
    };
    std::optional<LinkMedium> linkMedium;  // the link that is up
    bool cableAddress = false;             // whether this machine has an address on the cable
    bool dialling = false;                 // whether the server dials a zavod on another link
    ServerRunState runState = ServerRunState::stopped();
    std::optional<std::uint16_t> serverPort;   // the running listener's port
    std::optional<std::string> runtimeVersion;  // the server's; the linked runtime's without it
    std::string linkedRuntime;
    std::optional<std::string> device;  // the backend's device tag
    std::optional<InventoryDisk> disk;
    std::vector<Address> addresses;
  };

  // What the screen reads and acts through, from the app's model-server host.
  struct Source {
    platform::ui::Binding<std::uint16_t> port;
    platform::ui::Binding<bool> developer, keepCPUWarm, keepGPUAwake, keepScreenOn;
    platform::ui::Binding<std::string> processor;  // the profile's stored name
    // Why a setting was not stored, shown in an alert until it is set to none.
    platform::ui::Binding<std::optional<std::string>> saveFailure;
    // The profiles offered, each as its stored name and its title.
    std::vector<std::pair<std::string, std::string>> processors;
    std::function<Facts()> facts;
    std::function<void()> restart;  // stop the server and start it from the settings
    std::function<platform::ui::View()> logs;
    std::string version;             // the app's
    std::optional<std::string> tab;  // the "tab" user default, read when the screen is made
    std::string deviceName = "iPhone";
  };

  explicit SettingsScreen(Source source);

  // The pushed screens the stack opens with: the log for "logs", the help for "connect".
  static std::vector<Destination> initialPath(const std::optional<std::string>& tab);
  // The chip's name in a device tag ("coreml-Apple_M4" gives "Apple M4").
  static std::string chip(std::string_view tag);
  // A port typed in the field: an optional sign and decimal digits whose value is 0 to 65535.
  static std::optional<std::uint16_t> readPort(std::string_view text);
  static std::string serverText(const ServerRunState& state);
  static std::string linkText(const Facts& facts);

  const std::string& portText() const { return portText_; }
  int versionTaps() const { return versionTaps_; }
  // Whether the field holds a port other than the stored one.
  bool portChanged() const;
  // Stores the field's port and restarts the server; a text that is no port from 1 to 65535
  // puts the stored port back in the field.
  void applyPort();
  void tapVersion();

  platform::ui::View body() override;

 private:
  platform::ui::View form(const Facts& facts);

  Source source_;
  std::string portText_;
  int versionTaps_ = 0;
  platform::ui::NavigationPath path_;
};

// The connection help: the steps to link this machine to the zavod, what the cable link needs
// here, and the USB speeds of its ports.
platform::ui::View ConnectHelpScreen(const std::string& deviceName);

}  // namespace torvane::ui
