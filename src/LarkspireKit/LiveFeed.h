#pragma once
// The device's live feed: GET /v1/live streams one JSON object per line (NDJSON) for as long
// as the connection stays open. ZavodClient::live() opens it and hands over accepted lines.
#include "LarkspireKit/ZavodClient.h"

#include "platform/Async.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace larkspire {

struct LiveLine {
  std::string json{};   // the line trimmed at both ends, otherwise exactly the device's text
  bool onroad = false;  // the top-level "onroad"; false when absent or null

  // The line when, trimmed of white space and line breaks, it is exactly one JSON object
  // (nothing after it) whose "onroad" is a boolean, null or absent; nullopt otherwise.
  static std::optional<LiveLine> make(std::string_view line);

  bool operator==(const LiveLine&) const = default;
};

// One open feed. Lines arrive in the device's order, each accepted line once, none before the
// status was accepted. The feed ends normally when the body ends or it is cancelled, or with
// a ZavodError after the lines handed over before it. It never reconnects. Destroying it
// cancels the reading and closes the connection. Main loop only.
class LiveFeed {
 public:
  LiveFeed(LiveFeed&&) noexcept = default;
  LiveFeed& operator=(LiveFeed&&) noexcept;
  ~LiveFeed();

  // The next accepted line; nullopt once the feed has ended normally. Throws the ZavodError it
  // ended with.
  platform::Async<std::optional<LiveLine>> next();
  // Ends the feed now: the reading stops, the connection closes, next() gives nullopt.
  void cancel();

  struct State;

 private:
  friend class ZavodClient;
  explicit LiveFeed(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace larkspire
