#pragma once
// The spine of the live link: owns the app's device connection and keeps the device's live feed
// open while at least one sink (a Skelvane web view) is attached. Every line goes, in this
// order, to the drive and park hand-off, to every sink, to the drive Live Activity and to the
// frames-per-second counter (whose window each feed starts afresh). After a failure or the end
// of the feed it pauses 2 s and opens it again; after a feed error it asks for an unforced route
// search. A new device setting (a save, a clear) restarts the feed at once. Main loop only.
#include "LarkspireCar/App/AppServices.h"
#include "LarkspireKit/LiveFeed.h"
#include "LarkspireKit/ZavodConnection.h"

#include "platform/Clock.h"
#include "platform/Task.h"

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace larkspire::car {

// Lines counted per window of at least one second. The count is published by the first line
// that arrives one second or more after the window began; it is not divided by the window's
// length, and nothing resets the published count when lines stop. A feed opened again starts a
// window of its own at its first line, so what the last feed left uncounted, and the time
// between the two, never make a count of a fraction of the rate.
struct FrameRate {
  int count = 0;
  std::chrono::system_clock::time_point windowStart;

  // Counts one line at `now`; the window's count when this line closes the window.
  std::optional<int> add(std::chrono::system_clock::time_point now);
  // Starts a window at `now` with the first line of a feed, which it does not count.
  void restart(std::chrono::system_clock::time_point now) {
    count = 0;
    windowStart = now;
  }
};

class LiveController final : public LiveLink {
 public:
  // Where lines and transitions go besides the sinks.
  struct HandOffs {
    RouteSearch* routes = nullptr;  // asked for an unforced search after each feed error
    std::function<void()> driving;  // the link turned live with onroad true
    std::function<void()> parked;   // the link turned from live onroad to live parked
    std::function<void(const std::string& json, bool onroad)> frame;  // every line
  };

  static constexpr std::chrono::seconds retryPause{2};
  static constexpr std::string_view notConfiguredText = "Set the zavod address and token in the app";
  static constexpr std::string_view feedEndedText = "Feed ended";

  explicit LiveController(platform::UserDefaults& defaults = platform::UserDefaults::standard());
  ~LiveController() override;

  void setHandOffs(HandOffs handOffs) { handOffs_ = std::move(handOffs); }

  ZavodConnection& connection() override { return connection_; }
  LinkState link() const override { return link_; }
  int fps() const override { return fps_; }
  void restart() override;
  SinkToken attach(Sink sink) override;
  void attach(SinkToken token, Sink sink) override;
  void detach(SinkToken token) override;

  // The link's text for a feed failure.
  static std::string describe(const std::exception_ptr& error);

 private:
  void startIfNeeded();
  void stopFeed();
  platform::Async<void> run(std::uint64_t generation);
  // True while the loop of `generation` is the current one and the controller exists.
  bool current(std::uint64_t generation) const { return generation == generation_; }
  void deliver(const LiveLine& line, std::uint64_t generation, bool firstOfFeed);
  void setLink(LinkState state) { set(link_, std::move(state)); }

  ZavodConnection connection_;
  LinkState link_;
  int fps_ = 0;
  std::map<SinkToken, Sink> sinks_;
  SinkToken nextToken_ = 1;
  platform::Task task_;
  std::uint64_t generation_ = 0;  // moves on at every stop, so a stopped loop knows it is stale
  FrameRate frameRate_;
  HandOffs handOffs_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  ConnectionFollower follower_{connection_, [this] { restart(); }};
};

}  // namespace larkspire::car
