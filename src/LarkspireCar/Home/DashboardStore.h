#pragma once
// The dashboard's data: while the dashboard is on screen it polls the device's six dashboard
// sources in three loops (vitals every 5 s with the model status in every second pass;
// statistics and weather every 60 s, or 5 s while the device analyses its drive history;
// software every 30 s), and keeps for each source the last good reply and the text of the
// last failure. It also excludes a drive from the statistics or includes it again. The drive
// recordings screens use the same store for the unit preference and drive summaries.
//
// Main loop only. Each refresh takes a fresh client from the device connection, so a change of
// route applies from the next refresh on. A new device setting (a save, a clear) empties every
// field at once: the dashboard polls afresh (its task follows `generation`), and a reply to a
// request made before the change is dropped. No refresh fails to its caller: every outcome
// lands in the fields. The record fields notify on every assignment; the texts, the date and
// the busy set only when they change.
#include "LarkspireCar/Home/HomeAPI.h"
#include "LarkspireKit/ZavodClient.h"
#include "LarkspireKit/ZavodConnection.h"

#include "platform/Async.h"
#include "platform/Date.h"
#include "platform/Observable.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace larkspire::car {

// The body of "drives/ignore".
struct IgnoreBody {
  std::string routeId;
  bool ignored = false;

  void toJson(platform::json::Value& out) const;
};

class DashboardStore : public platform::Observable {
 public:
  explicit DashboardStore(ZavodConnection& connection);

  // --- Polling and refreshes ---

  // Runs the three polling loops until the awaiting task is cancelled; returns once all three
  // have ended.
  platform::Async<void> run();
  // The system monitor, the drive state and, with `includeModel`, the model status, one after
  // another.
  platform::Async<void> refreshVitals(bool includeModel);
  platform::Async<void> refreshStats();
  platform::Async<void> refreshWeather();
  platform::Async<void> refreshSoftware();
  // All four at once (the vitals with the model); returns when all have finished.
  platform::Async<void> refreshAll();

  // Excludes the drive from the statistics (true) or includes it again (false); true when the
  // device accepted it. The outcome is told through `toast`; the route is in `ignoring` while
  // any request for it is in flight.
  platform::Async<bool> setIgnored(std::string routeId, bool ignored);

  // The summary of that drive in the current statistics: the first recent drive with the id,
  // else the last drive when it has it.
  std::optional<HomeAPI::Drive> drive(const std::string& routeId) const;
  // Whether the device last accepted the drive as excluded from the statistics (true) or
  // included (false), as this device's answers told; none before any change was accepted. What
  // applies to a drive the statistics leave out.
  std::optional<bool> acceptedIgnore(const std::string& routeId) const;
  // The device's unit preference; false while no statistics are held.
  bool isMetric() const;
  // Whether a client can be made at this moment.
  bool configured() const;
  // The connection's generation: the device setting the fields are about.
  std::uint64_t generation() const { return connection_.generation(); }
  // The statistics request: "drives/stats?timezone=" and the phone's time-zone name, escaped
  // so that only unreserved characters and "/" go as they are ("Etc/GMT+5" arrives whole).
  static std::string statsPath();
  // The same for a given zone name.
  static std::string statsPath(std::string_view zone);

  // --- State ---

  const std::optional<HomeAPI::DriveStats>& stats() const { return stats_; }
  const std::optional<std::string>& statsError() const { return statsError_; }
  const std::optional<HomeAPI::Monitor>& monitor() const { return monitor_; }
  const std::optional<std::string>& monitorError() const { return monitorError_; }
  const std::optional<platform::Date>& monitorUpdated() const { return monitorUpdated_; }
  const std::optional<HomeAPI::ModelStatus>& model() const { return model_; }
  const std::optional<std::string>& modelError() const { return modelError_; }
  const std::optional<HomeAPI::Software>& software() const { return software_; }
  const std::optional<std::string>& softwareError() const { return softwareError_; }
  const std::optional<HomeAPI::DeviceState>& deviceState() const { return deviceState_; }
  const std::optional<HomeAPI::Weather>& weather() const { return weather_; }
  const std::set<std::string>& ignoring() const { return ignoring_; }
  const std::optional<std::string>& toast() const { return toast_; }
  void setToast(std::optional<std::string> text) { set(toast_, std::move(text)); }

 private:
  platform::Async<void> vitalsLoop();
  platform::Async<void> statsLoop();
  platform::Async<void> softwareLoop();
  // Sets the set-up text as the error of the monitor, the statistics, the software and the model.
  void notConfigured();
  // Stores statistics answered to the request numbered `request`, unless a later request's
  // answer is already in place.
  void storeStats(std::uint64_t request, HomeAPI::DriveStats reply);
  void beginIgnoring(const std::string& routeId);
  void endIgnoring(const std::string& routeId);
  // The device changed: nothing held is about the one in use.
  void forgetDevice();

  ZavodConnection& connection_;

  std::optional<HomeAPI::DriveStats> stats_;
  std::optional<std::string> statsError_;
  std::optional<HomeAPI::Monitor> monitor_;
  std::optional<std::string> monitorError_;
  std::optional<platform::Date> monitorUpdated_;
  std::optional<HomeAPI::ModelStatus> model_;
  std::optional<std::string> modelError_;
  std::optional<HomeAPI::Software> software_;
  std::optional<std::string> softwareError_;
  std::optional<HomeAPI::DeviceState> deviceState_;
  std::optional<HomeAPI::Weather> weather_;
  std::set<std::string> ignoring_;
  std::optional<std::string> toast_;

  // Statistics requests (polls and exclusions) are numbered as they are sent; `statsShown_` is
  // the number of the request whose answer `stats` and `statsError` hold.
  std::uint64_t statsRequests_ = 0;
  std::uint64_t statsShown_ = 0;
  // Exclusion requests in flight per route.
  std::map<std::string, int> ignoreRequests_;
  // What the device accepted last per route.
  std::map<std::string, bool> acceptedIgnore_;
  ConnectionFollower follower_{connection_, [this] { forgetDevice(); }};
};

}  // namespace larkspire::car
