#pragma once
// A navigation session over loopback fakes on the virtual clock: the routing server, a location
// source the test feeds by hand, in-memory defaults and keychain, and a record of the events,
// the Skelvane texts and what was said.
#include "LarkspireCar/Navigation/NavigationController.h"
#include "fakes/FakeRoutingServer.h"
#include "fakes/ValhallaFixtures.h"
#include "platform/Clock.h"
#include "platform/Keychain.h"
#include "platform/MainLoop.h"
#include "platform/Task.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace larkspire::car::testing {

using namespace std::chrono_literals;
using platform::location::Location;

// Fixes delivered when the test says so.
class HandSource final : public platform::location::LocationSource {
 public:
  void start(std::function<void(Location)> deliver) override {
    deliver_ = std::move(deliver);
    ++starts;
  }
  void stop() override { deliver_ = nullptr; }
  bool running() const { return deliver_ != nullptr; }
  void push(const Location& fix) {
    if (deliver_) deliver_(fix);
  }
  int starts = 0;

 private:
  std::function<void(Location)> deliver_;
};

inline std::string describe(const NavigationController::Event& event) {
  using Kind = NavigationController::Event::Kind;
  switch (event.kind) {
    case Kind::ended: return event.arrived ? "ended(arrived)" : "ended";
    case Kind::started: return "started";
    case Kind::rerouting: return "rerouting";
    case Kind::routeReplaced: return "routeReplaced";
    case Kind::rerouteFailed: return "rerouteFailed";
    case Kind::guidance: return "guidance";
  }
  return "?";
}

// A route east from `start` along `points` points 0.001 degrees apart (about 89 m at 37 N),
// then a left turn north for `northPoints` points, then the arrival.
inline fakes::valhalla::Json turningTrip(Coordinate start, int points = 21, int northPoints = 11) {
  namespace v = fakes::valhalla;
  auto shape = v::lineEast(start, points);
  for (int i = 1; i < northPoints; ++i)
    shape.push_back({start.latitude + i * 0.001, shape[static_cast<std::size_t>(points - 1)].longitude});
  const int last = static_cast<int>(shape.size()) - 1;
  auto turn = v::maneuver(15, "Turn left onto North Street", 0.6, 50, points - 1);
  turn["street_names"] = v::Json::array({"North Street"});
  turn["verbal_transition_alert_instruction"] = "Turn left onto North Street soon.";
  return v::trip({v::leg(shape, {v::maneuver(1, "Drive east on Main Street", 1.1, 90, 0), turn,
                                 v::maneuver(4, "You have arrived at your destination", 0, 0, last)})},
                 1.7, 140);
}

class SessionFixture : public ::testing::Test {
 protected:
  SessionFixture() {
    platform::Keychain::setStandard(keychain.get());
    settings = std::make_unique<NavSettings>(*defaults);
    settings->setValhallaURL(routing.baseURL());
    makeSession();
  }
  ~SessionFixture() override {
    session.reset();
    loop.runUntilIdle();
    platform::Keychain::setStandard(nullptr);
  }

  void makeSession() {
    session.reset();
    session = std::make_unique<NavigationController>(NavigationController::Dependencies{
        .settings = *settings, .manager = manager, .defaults = *defaults, .deviceClient = deviceClient,
        .audio = &audio});
    session->addObserver(this, [this](const NavigationController::Event& event) {
      events.push_back(describe(event));
      if (event.kind == NavigationController::Event::Kind::ended)
        destinationAtEnd = session->destination() ? session->destination()->name : "(none)";
    });
    session->attachSkelvane([this](const std::string& json) { pages.push_back(json); });
  }

  // A fix at `coordinate` stamped now, of good accuracy.
  Location fix(Coordinate coordinate, double accuracy = 5, double speed = 10, double course = 90) const {
    Location l;
    l.coordinate = coordinate;
    l.horizontalAccuracy = accuracy;
    l.speed = speed;
    l.course = course;
    l.timestamp = clock.now();
    return l;
  }
  void deliver(const Location& l) {
    source->push(l);
    loop.runUntilIdle();
  }
  // Permission granted and location running with one fix at `at`.
  void locate(Coordinate at) {
    session->requestLocation();
    loop.runUntilIdle();
    deliver(fix(at));
  }

  // Runs an asynchronous operation of the session to its end (real time for the sockets).
  bool run(std::function<platform::Async<bool>()> op) {
    auto result = std::make_shared<std::optional<bool>>();
    platform::Task::spawn([op, result]() -> platform::Async<void> { *result = co_await op(); });
    EXPECT_TRUE(loop.runUntil([&] { return result->has_value(); }, 2min));
    return result->value_or(false);
  }
  bool preview(NavPlace place) {
    return run([this, place] { return session->preview(place); });
  }

  std::vector<std::string> said() const {
    std::vector<std::string> texts;
    for (const auto& u : session->speech().history()) texts.push_back(u.text);
    return texts;
  }

  platform::MainLoop loop;
  platform::VirtualClock clock;
  platform::ScopedClock scopedClock{clock};
  std::unique_ptr<platform::UserDefaults> defaults = platform::UserDefaults::inMemory();
  std::unique_ptr<platform::Keychain> keychain = platform::Keychain::inMemory();
  fakes::FakeRoutingServer routing;
  std::shared_ptr<HandSource> source = std::make_shared<HandSource>();
  platform::location::LocationManager manager{source};
  platform::speech::AudioSession audio;
  std::function<std::optional<ZavodClient>()> deviceClient;
  std::unique_ptr<NavSettings> settings;
  std::unique_ptr<NavigationController> session;
  std::vector<std::string> events;
  std::vector<std::string> pages;
  std::string destinationAtEnd;
};

}  // namespace larkspire::car::testing
