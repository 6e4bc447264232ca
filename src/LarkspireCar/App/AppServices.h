#pragma once
// The subsystems the app shell hosts, as the shell sees them. Each is a small interface that its
// own subsystem implements (the live controller, the route finder, the model-server host); the
// shell shows what they publish and calls them at the lifecycle points.
#include "LarkspireKit/ZavodConnection.h"
#include "platform/Async.h"
#include "platform/Observable.h"
#include "platform/ui/Screen.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace larkspire::car {

// The state of the live link to the device.
struct LinkState {
  enum class Kind { idle, connecting, live, failed };
  Kind kind = Kind::idle;
  bool onroad = false;  // live
  std::string failure;  // failed
  bool operator==(const LinkState&) const = default;
};

// The live link: the device connection it owns, its state and frame rate, a restart after the
// route changed, and the sinks (the Skelvane web views) that receive every live line. The feed
// runs only while at least one sink is attached; a new device setting restarts it by itself.
class LiveLink : public platform::Observable {
 public:
  using SinkToken = std::uint64_t;
  // Gets the JSON text of one live line.
  using Sink = std::function<void(const std::string& json)>;

  virtual ZavodConnection& connection() = 0;
  virtual LinkState link() const = 0;
  virtual int fps() const = 0;
  virtual void restart() = 0;
  // Registers a sink; the token removes it. The sink must not outlive what it captures: its
  // owner detaches it first.
  virtual SinkToken attach(Sink sink) = 0;
  // Replaces the sink registered under `token` (or registers it there again after a detach).
  virtual void attach(SinkToken token, Sink sink) = 0;
  // Removes the sink under `token`, if any. With no sink left the feed stops and the link goes
  // idle.
  virtual void detach(SinkToken token) = 0;
};

// A live link whose feed is not running: it owns the connection and stays idle.
class IdleLiveLink final : public LiveLink {
 public:
  explicit IdleLiveLink(platform::UserDefaults& defaults = platform::UserDefaults::standard())
      : connection_(defaults) {}
  ZavodConnection& connection() override { return connection_; }
  LinkState link() const override { return {}; }
  int fps() const override { return 0; }
  void restart() override {}
  SinkToken attach(Sink) override { return next_++; }
  void attach(SinkToken, Sink) override {}
  void detach(SinkToken) override {}

 private:
  ZavodConnection connection_;
  SinkToken next_ = 1;
};

// The route finder: the route in use by name ("USB-C (Torvane cable)", "NetBird", "Zavod
// hotspot"), none while no route is known, and a search for the best one.
class RouteSearch : public platform::Observable {
 public:
  virtual std::optional<std::string> path() const = 0;
  virtual platform::Async<void> refresh(bool force) = 0;
};

// The embedded model-server host, told of the app's lifecycle.
class ModelServerHost {
 public:
  virtual ~ModelServerHost() = default;
  virtual void launch() = 0;
  virtual void scenePhaseChanged(platform::ui::ScenePhase phase) = 0;
  virtual void terminate() = 0;
  // The served-frame statistics as one JSON member, "torvane":{"active":true,"fps":..,"slow":..},
  // while frames are being served.
  virtual std::optional<std::string> frameField() const { return std::nullopt; }
  // The compact status row the Drive tab's "Driving" card shows, and the full-screen model-server
  // screen its row opens (closed through the environment's dismiss).
  virtual platform::ui::View statusRow() { return {}; }
  virtual platform::ui::View screen() { return {}; }
};

// The navigation session as the Skelvane pages see it: an attached sink gets the current
// navigation JSON at once (an object, or the literal null), then again whenever guidance starts,
// changes, has its route replaced or ends. Tokens work as the live link's do.
class SkelvaneNavigation {
 public:
  using SinkToken = std::uint64_t;
  using Sink = std::function<void(const std::string& json)>;
  virtual ~SkelvaneNavigation() = default;
  virtual SinkToken attachSkelvane(Sink sink) = 0;
  // Replaces the sink under `token` (or registers it there again after a detach).
  virtual void attachSkelvane(SinkToken token, Sink sink) = 0;
  virtual void detachSkelvane(SinkToken token) = 0;
};

// The summary of the last finished drive, presented as a sheet over the window. A newly
// presented summary (another route id) replaces the sheet; swiping it away clears it.
class ParkSummaryPresenter : public platform::Observable {
 public:
  virtual ~ParkSummaryPresenter() = default;
  // The route id of the summary presented now; none while none is.
  virtual std::optional<std::string> presentedRouteId() const = 0;
  // The sheet of the presented summary.
  virtual platform::ui::View summarySheet() = 0;
  // The sheet was dismissed: nothing is presented any more.
  virtual void clearPresented() = 0;
};

// Sharing the phone's location with the device: the switch (persisted by the owner) and a line
// that tells what sharing is doing.
class LocationShare : public platform::Observable {
 public:
  virtual bool enabled() const = 0;
  // Acts at once; returns the sentence a person reads when the switch could not be kept for
  // the next start, none when it was.
  virtual std::optional<std::string> setEnabled(bool on) = 0;
  virtual std::string statusText() const = 0;
};

// The periodic background check: its refresh handler is registered at launch, and the next
// run is asked for at launch and on every entry into the background.
class BackgroundWatch {
 public:
  virtual ~BackgroundWatch() = default;
  virtual void registerRefresh() = 0;
  virtual void schedule() = 0;
};

// What the shell is given. Subsystems not yet present are null and their places stay empty.
struct AppServices {
  LiveLink& live;
  RouteSearch* routes = nullptr;
  ModelServerHost* modelServer = nullptr;
  // Asks the user for permission to show alerts and play sounds.
  std::function<void()> requestNotificationPermission;
  SkelvaneNavigation* navigation = nullptr;
  ParkSummaryPresenter* parkSummaries = nullptr;
  LocationShare* location = nullptr;
  BackgroundWatch* watch = nullptr;
  // The device dashboard under the Drive tab's "Driving" card.
  std::function<platform::ui::View()> dashboard;
  // The device settings hub, presented from the Drive tab's settings button.
  std::function<platform::ui::View()> settingsHome;
  // The roots of the other tabs. The Drives and Tools roots go into a navigation stack of the
  // shell's; the Tools root registers the destination of the settings pages it pushes.
  std::function<platform::ui::View()> elantra;
  std::function<platform::ui::View()> navigate;
  std::function<platform::ui::View()> drives;
  std::function<platform::ui::View()> tools;
};

}  // namespace larkspire::car
