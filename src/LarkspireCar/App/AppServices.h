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
// connection's settings changed, and the sinks (the Skelvane web views) that receive every live
// line. The feed runs only while at least one sink is attached.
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
};

// What the shell is given. Subsystems not yet present are null and their places stay empty.
struct AppServices {
  LiveLink& live;
  RouteSearch* routes = nullptr;
  ModelServerHost* modelServer = nullptr;
  // Asks the user for permission to show alerts and play sounds.
  std::function<void()> requestNotificationPermission;
};

}  // namespace larkspire::car
