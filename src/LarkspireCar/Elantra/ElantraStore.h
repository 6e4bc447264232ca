#pragma once
// The car store: the one client of the car server (status reads, commands, server wake), the
// two wake links it hands to the system, the car-action Live Activity around a remote start,
// and the snapshot it saves for the widgets. Main loop only; it does nothing unless called.
#include "LarkspireCar/Elantra/ElantraCommandEntry.h"
#include "LarkspireShared/ElantraActivity.h"
#include "LarkspireShared/ElantraConfig.h"
#include "LarkspireShared/ElantraSnapshot.h"
#include "platform/Async.h"
#include "platform/Observable.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::car {

class ElantraStore : public platform::Observable {
 public:
  struct Options {
    // Hands a link to the system; by default platform::openURL (shown and recorded).
    std::function<void(const std::string& url)> openURL;
    // Asks the widgets to reload their timelines; by default the platform's widget centre.
    std::function<void()> reloadWidgets;
  };

  // The Live Activity kind of a car action.
  static constexpr std::string_view activityKind = shared::ElantraActivityAttributes::kind;
  static constexpr std::chrono::seconds requestTimeout{15};
  // A command goes out within this of the tap that gave it, or not at all: a car that honks or
  // unlocks later than the person meant is worse than one that did not.
  static constexpr std::chrono::seconds commandFreshness{2};
  static constexpr double activityExpiry = 600;     // seconds after a start
  static constexpr double activityStaleAfter = 900; // seconds after each start or update
  static constexpr double activityDismissal = 30;   // seconds after the end
  // Failure texts and the reply texts a banner quotes are cut to this many bytes (on a
  // character boundary) and end in "…".
  static constexpr std::size_t maximumErrorLength = 300;
  // The failure shown for a status reply that does not read as one (the detail is logged).
  static constexpr std::string_view unreadableStatus = "The car server sent a status this app can't read.";
  static constexpr std::uint64_t maximumReplyBytes = 1u << 20;
  static constexpr std::string_view notConfiguredMessage = "Set your car server token first";

  // Loads the configuration and the last snapshot from the shared store and takes over a car
  // activity that is still running.
  explicit ElantraStore(Options options = {});

  const shared::ElantraConfig& config() const { return config_; }
  const std::optional<shared::ElantraSnapshot>& snapshot() const { return snapshot_; }
  const std::vector<ElantraCommandEntry>& commands() const { return commands_; }
  const std::optional<std::string>& doorStatus() const { return doorStatus_; }
  const std::optional<std::string>& trunk() const { return trunk_; }
  const std::optional<std::string>& hood() const { return hood_; }
  const std::optional<std::string>& drvSeatHeat() const { return drvSeatHeat_; }
  const std::optional<std::string>& astSeatHeat() const { return astSeatHeat_; }
  const std::optional<std::string>& parkAc() const { return parkAc_; }
  bool loading() const { return loading_; }
  const std::optional<std::string>& sendingCmd() const { return sendingCmd_; }
  const std::optional<std::string>& banner() const { return banner_; }
  const std::optional<std::string>& error() const { return error_; }
  // The id of the running car activity, if any.
  const std::optional<std::string>& climateActivity() const { return climateActivity_; }

  // The token, trimmed, is not empty (the address is not part of the test).
  bool isConfigured() const;

  // Stores `config` for the widgets, makes it current and has them reload. A configuration
  // the keychain refused changes nothing: the sentence a person reads is returned (the cause
  // goes to the log), and the widgets are left alone.
  std::optional<std::string> saveConfig(shared::ElantraConfig config);
  // Reads the car's status (nothing when not configured). Reads are numbered: a reply older
  // than one already shown, or begun before a command was accepted, is dropped.
  platform::Async<void> refresh();
  // Sends a command; true when the car server accepted it. `madeAt`: when the person gave it
  // (ui::inputMadeAt(), on Clock::current()'s monotonic clock), none: now; it goes out within
  // commandFreshness of then or fails having sent nothing. The same for a wake.
  using MadeAt = std::optional<std::chrono::steady_clock::time_point>;
  platform::Async<bool> sendCommand(std::string cmd, std::optional<std::string> arg1 = std::nullopt,
                                    std::optional<std::string> arg2 = std::nullopt, MadeAt madeAt = std::nullopt);
  platform::Async<void> wakeServer(MadeAt madeAt = std::nullopt);
  void openWakeShortcut();
  void openWakeSMS();
  // Hands a link to the system (the car's position to a maps app); the outcome is ignored.
  void openURL(const std::string& url) const;

  // The banners an accepted command's and wake's replies give: the wake SMS or the server's
  // detail when the reply is a JSON object holding it as text.
  static std::string commandBanner(const std::string& cmd, const std::string& reply);
  static std::string wakeBanner(const std::string& reply);

  // The links the two wake operations open; none when there is nothing to open. Texts are
  // escaped so that nothing in them can change the link's meaning.
  static std::optional<std::string> wakeShortcutURL(const shared::ElantraConfig& config);
  static std::optional<std::string> wakeSmsURL(const shared::ElantraConfig& config);

 private:
  // `sendBy`: when a command's request must have gone out (on the monotonic clock).
  platform::Async<std::string> request(std::string method, std::string path, std::optional<std::string> body,
                                       MadeAt sendBy = std::nullopt);
  // When a command given at `madeAt` must have gone out.
  static std::chrono::steady_clock::time_point sendByFor(MadeAt madeAt);
  void fail(std::string description);

  void startClimateActivity(const std::string& label);
  void syncClimateActivity(const shared::ElantraSnapshot& snapshot);
  void endClimateActivity();
  void setClimateActivity(std::optional<std::string> id);

  Options options_;
  shared::ElantraConfig config_;
  std::optional<shared::ElantraSnapshot> snapshot_;
  std::vector<ElantraCommandEntry> commands_;
  std::optional<std::string> doorStatus_, trunk_, hood_, drvSeatHeat_, astSeatHeat_, parkAc_;
  std::optional<std::string> sendingCmd_;
  std::optional<std::string> banner_;
  std::optional<std::string> error_;
  std::optional<std::string> climateActivity_;
  bool loading_ = false;
  std::uint64_t readsStarted_ = 0;
  // Replies of reads numbered up to this one are out of date.
  std::uint64_t outdatedUpTo_ = 0;
};

}  // namespace larkspire::car
