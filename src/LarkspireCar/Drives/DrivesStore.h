#pragma once
// The app's model of the drives recorded on the device: the list of drives (newest first), each
// opened drive's detail, each opened segment's log summary, and the drive actions (rename,
// preserve, delete, include in or exclude from the statistics) with their busy set, failure text
// and transient message. The statistics and the unit preference are the dashboard store's: a
// list load refreshes them alongside, and including or excluding a drive goes through it.
//
// Main loop only. Each operation takes a fresh client from the device connection, except a
// rename or a deletion given the client taken when the person was asked to confirm it, which
// sends nothing once another device is in use. Nothing fails to its caller except
// `loadSummary`: outcomes land in the fields. Loads whose task was cancelled record no failure
// text; actions always record theirs. A new device setting (a save, a clear) empties every
// field at once; an operation begun before it leaves the store alone from then on, and the
// drive screens load the new device's drives afresh.
//
// Two rules keep the list true after an action: an action that finds a list load running asks
// that load to run once more when it ends (its reply may predate the action), and a drive
// deleted here is left out of every list or detail reply to a request sent before the delete.
#include "LarkspireCar/Drives/DrivesModels.h"
#include "LarkspireCar/Home/DashboardStore.h"
#include "LarkspireKit/ZavodConnection.h"

#include "platform/Async.h"
#include "platform/Observable.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::car {

class DrivesStore : public platform::Observable {
 public:
  // A list loaded less than this long ago (on the monotonic clock) is not loaded again by
  // `loadIfStale`.
  static constexpr std::chrono::seconds staleAfter{30};

  DrivesStore(ZavodConnection& connection, DashboardStore& dashboard);

  // --- Loads ---

  // Loads the list unless the last successful load is less than 30 s old.
  platform::Async<void> loadIfStale();
  // Loads the list (with the statistics alongside); returns at once when a load is running.
  platform::Async<void> load();
  // Loads a drive's detail into `details`; its failure into `detailErrors`.
  platform::Async<std::optional<DrivesAPI::Detail>> loadDetail(std::string routeId);
  // A segment's log summary, from the cache once fetched; throws ZavodError.
  platform::Async<DrivesAPI::SegmentSummary> loadSummary(std::string segmentName);

  // --- Actions ---

  // The name is trimmed of blanks and line breaks and must then be 1 to 128 UTF-8 bytes. Sent
  // through `client`, taken for the zavod the person was asked about (none: no zavod was set),
  // or else through the device in use.
  platform::Async<bool> rename(std::string routeId, std::string name);
  platform::Async<bool> rename(std::string routeId, std::string name, std::optional<ZavodClient> client);
  platform::Async<bool> setPreserved(std::string routeId, bool preserved);
  // Removes the drive from the list and the details at once on success, then reloads; sent as a
  // rename is.
  platform::Async<bool> deleteDrive(std::string routeId);
  platform::Async<bool> deleteDrive(std::string routeId, std::optional<ZavodClient> client);
  // Through the dashboard store; its message becomes this store's toast.
  platform::Async<void> setIgnored(std::string routeId, bool ignored);

  // --- State ---

  const std::vector<DrivesAPI::Route>& routes() const { return routes_; }
  bool loaded() const { return loaded_; }
  bool loading() const { return loading_; }
  bool partialHistory() const { return partialHistory_; }
  const std::map<std::string, DrivesAPI::Detail>& details() const { return details_; }
  const std::map<std::string, std::string>& detailErrors() const { return detailErrors_; }
  const std::map<std::string, DrivesAPI::SegmentSummary>& summaries() const { return summaries_; }
  const std::set<std::string>& busy() const { return busy_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& actionError() const { return actionError_; }
  void setActionError(std::optional<std::string> text) { set(actionError_, std::move(text)); }
  const std::optional<std::string>& toast() const { return toast_; }
  void setToast(std::optional<std::string> text) { set(toast_, std::move(text)); }

  // The first listed drive with this id.
  const DrivesAPI::Route* route(std::string_view routeId) const;
  std::optional<HomeAPI::Drive> stats(const std::string& routeId) const { return dashboard_.drive(routeId); }
  bool isMetric() const { return dashboard_.isMetric(); }
  DashboardStore& dashboard() { return dashboard_; }
  ZavodConnection& connection() { return connection_; }

  // "Choose a name of 1–128 bytes." when the trimmed name is empty or too long.
  static std::optional<std::string> trimmedName(std::string_view name);
  // A query value escaped: everything but unreserved characters and "!$'()*,;:@/" is escaped,
  // so "&", "=", "+", "?", "#", blanks and "|" never break the query.
  static std::string query(std::string_view value);

 private:
  platform::Async<void> fetchList();
  platform::Async<bool> act(std::string routeId, platform::Async<JSONValue> request, std::string done,
                            bool reload);
  // A reload after an action: runs a load, or, when one is running, has it run again.
  platform::Async<void> reload();
  // Whether a reply to a request numbered `request` must leave out this drive.
  bool deletedSince(const std::string& routeId, std::uint64_t request) const;
  // The device changed: nothing held is about the one in use.
  void forgetDevice();
  // Whether the device in use is still the one of `generation`.
  bool current(std::uint64_t generation) const { return connection_.generation() == generation; }

  ZavodConnection& connection_;
  DashboardStore& dashboard_;

  std::vector<DrivesAPI::Route> routes_;
  bool loaded_ = false;
  bool loading_ = false;
  bool partialHistory_ = false;
  std::map<std::string, DrivesAPI::Detail> details_;
  std::map<std::string, std::string> detailErrors_;
  std::map<std::string, DrivesAPI::SegmentSummary> summaries_;
  std::set<std::string> busy_;
  std::optional<std::string> error_;
  std::optional<std::string> actionError_;
  std::optional<std::string> toast_;
  std::optional<std::chrono::steady_clock::time_point> lastLoad_;

  bool reloadPending_ = false;
  // Requests (list and detail) are numbered as they are sent; a deleted drive keeps the number
  // of the next request at its deletion.
  std::uint64_t requests_ = 0;
  std::map<std::string, std::uint64_t> deletedAt_;
  ConnectionFollower follower_{connection_, [this] { forgetDevice(); }};
};

}  // namespace larkspire::car
