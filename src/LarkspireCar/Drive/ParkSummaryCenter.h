#pragma once
// After a park that ends a drive of more than two minutes, asks the device for the statistics
// of its last drive until it reports the drive that just ended, then hands the summary to the
// person: as the summary sheet (`presented`), and also as a local notification when the app is
// not active. Lives in memory only. Main loop only.
#include "LarkspireCar/App/AppServices.h"
#include "LarkspireKit/JSONValue.h"

#include "platform/Task.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace larkspire::car {

// The identifier of the current time zone ("Europe/Berlin").
std::string currentTimeZoneIdentifier();

// What the park summary asks of the app.
struct ParkSummaryOptions {
  // Whether the app is active (in front); otherwise a summary is also posted as a notification.
  std::function<bool()> isActive = [] { return true; };
  // The current time zone's identifier, sent with each request.
  std::function<std::string()> timeZone = currentTimeZoneIdentifier;
};

class ParkSummaryCenter final : public ParkSummaryPresenter {
 public:
  // The figures of one finished drive, identified by its route id.
  struct Summary {
    std::string id;
    double distanceMiles = 0;
    std::int64_t minutes = 0;
    double engagedPercent = 0;
    double aolPercent = 0;
    std::string model;
    std::int64_t distracted = 0;
    std::int64_t unresponsive = 0;

    // From the device's "lastDrive" object; nullopt without a "routeId". Missing figures are
    // 0 (and the model ""); a figure too large for an integer counts as missing.
    static std::optional<Summary> from(const JSONValue& lastDrive);
    friend bool operator==(const Summary&, const Summary&) = default;
  };

  static constexpr std::chrono::seconds shortestDrive{120};
  static constexpr int attempts = 12;
  static constexpr std::chrono::seconds firstPause{20};
  static constexpr std::chrono::seconds laterPause{30};

  explicit ParkSummaryCenter(LiveLink& live, ParkSummaryOptions options = {});
  ~ParkSummaryCenter() override;

  // The link turned live and onroad: remembers when the drive began, and on which device (an
  // earlier start on the same device stays), and abandons any search for the previous drive's
  // summary.
  void driving();
  // The link turned from onroad to parked: after a drive of more than two minutes on the device
  // still set up, searches that device for its summary; the search ends once another is set up.
  void parked();

  // True while a search waits before it asks the device (again); a test on a virtual clock
  // moves the clock on once it does.
  bool pausing() const { return pausing_; }

  const std::optional<Summary>& presented() const { return presented_; }
  void setPresented(std::optional<Summary> summary) { set(presented_, std::move(summary)); }

  std::optional<std::string> presentedRouteId() const override;
  platform::ui::View summarySheet() override;
  void clearPresented() override { setPresented(std::nullopt); }

  // "Drive ended", "Nice drive" or "Drive saved".
  static std::string headline(const Summary& summary);
  // The notification's body: "12.3 mi · 25 min · 87% engaged".
  static std::string notificationBody(const Summary& summary);
  // Asks for permission to alert and play sounds; the answer is not used.
  static void requestNotificationPermission();

 private:
  platform::Async<void> fetch(std::chrono::system_clock::time_point start, std::uint64_t device,
                              std::uint64_t generation);
  void present(const Summary& summary);
  void cancelPoll();

  LiveLink& live_;
  ParkSummaryOptions options_;
  std::optional<Summary> presented_;
  std::optional<std::chrono::system_clock::time_point> driveStart_;
  std::uint64_t driveDevice_ = 0;  // the connection's generation the drive began on
  std::optional<std::string> lastShownId_;
  platform::Task task_;
  std::uint64_t generation_ = 0;  // moves on whenever the running poll is abandoned
  bool pausing_ = false;          // the running poll waits for its next attempt
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace larkspire::car
