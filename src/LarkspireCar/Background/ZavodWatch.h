#pragma once
// The periodic background check: each background refresh asks the device for new sentry events
// and for a software update ready to install, and posts at most two local notifications. What
// was announced is remembered in the user defaults ("watch.lastSentryMs",
// "watch.updateNotifiedCommit"). Main loop only.
#include "LarkspireCar/App/AppServices.h"

#include "platform/Async.h"
#include "platform/UserDefaults.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform::background {
class RefreshTask;
}

namespace larkspire::car {

class ZavodWatch final : public BackgroundWatch {
 public:
  static constexpr std::string_view taskID = "io.tarnwick.dovrin.refresh";
  // The earliest next refresh, after each request for one.
  static constexpr std::chrono::seconds refreshInterval{900};

  explicit ZavodWatch(LiveLink& live, platform::UserDefaults& defaults = platform::UserDefaults::standard());
  ~ZavodWatch() override;

  // Registers the refresh handler with the scheduler.
  void registerRefresh() override;
  // Asks for the next refresh no earlier than 900 s from now; a refusal is dropped.
  void schedule() override;
  // One check of the device; never fails. Once its refresh has expired it changes nothing
  // more, even when a request it made completes afterwards.
  platform::Async<void> check();

  // The sentry notice's body for `count` new events.
  static std::string sentryBody(std::size_t count);

 private:
  // One check as it started: it stops once the watch is gone or a refresh expired since.
  struct Run {
    std::shared_ptr<bool> alive;
    std::uint64_t generation;
    bool stopped(const ZavodWatch& watch) const { return !*alive || generation != watch.generation_; }
  };

  void launch(const std::shared_ptr<platform::background::RefreshTask>& task);
  platform::Async<void> checkSentry(const ZavodClient& client, Run run);
  platform::Async<void> checkUpdate(const ZavodClient& client, Run run);

  LiveLink& live_;
  platform::UserDefaults& defaults_;
  std::uint64_t generation_ = 0;  // moves on when a refresh expires
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace larkspire::car
