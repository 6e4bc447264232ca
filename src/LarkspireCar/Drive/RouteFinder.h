#pragma once
// Chooses the network route to the device: the USB-C cable link, the saved host (typically the
// device's NetBird address) or the device's own hotspot. Probes all three at once against the
// status endpoint, takes the best that answers, points the connection at it and restarts the
// live feed when the route changed. A new device setting (a save in the connection sheet) starts
// a forced search at once, or, while one runs, another once it ends: what the running one
// learnt was about the setting before, and it changes nothing. Main loop only.
#include "LarkspireCar/App/AppServices.h"

#include "platform/Async.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace larkspire::car {

// The device's fixed addresses on the USB-C cable link and on its own hotspot.
inline constexpr std::string_view deviceCableAddress = "192.168.60.1";
inline constexpr std::string_view deviceHotspotAddress = "172.31.254.1";

// The hosts probed for the cable link and the hotspot (tests point them at loopback fakes).
struct RouteHosts {
  std::string usb{deviceCableAddress};
  std::string hotspot{deviceHotspotAddress};
};

class RouteFinder final : public RouteSearch {
 public:
  // The routes, best first.
  enum class Path { usb, saved, hotspot };
  // The name a screen shows: "USB-C (Torvane cable)", "NetBird", "Zavod hotspot".
  static std::string_view rawValue(Path path);
  // The path of exactly one of those names.
  static std::optional<Path> pathFrom(std::string_view raw);

  static constexpr std::string_view usbHost = deviceCableAddress;
  static constexpr std::string_view hotspotHost = deviceHotspotAddress;

  static constexpr std::chrono::seconds probeTimeout{2};
  // An unforced search runs only when more than this has passed since the previous one began.
  static constexpr std::chrono::seconds minimumInterval{8};

  explicit RouteFinder(LiveLink& live, RouteHosts hosts = {});
  ~RouteFinder() override;

  std::optional<std::string> path() const override;
  std::optional<Path> currentPath() const { return path_; }
  bool checking() const { return checking_; }
  const RouteHosts& hosts() const { return hosts_; }

  platform::Async<void> refresh(bool force) override;

 private:
  platform::Async<void> search();
  void deviceChanged();

  LiveLink& live_;
  RouteHosts hosts_;
  std::optional<Path> path_;
  bool checking_ = false;
  bool searchAgain_ = false;  // the device changed during the running search
  std::chrono::system_clock::time_point lastRun_ = std::chrono::system_clock::time_point::min();
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  ConnectionFollower follower_;
};

}  // namespace larkspire::car
